/*
 * Turns bytes of uncertain encoding into UTF-8. StationText passes valid UTF-8 through unchanged,
 * plain ASCII included, and hands the rest to FromSystemCodePage. FromWindows1252 finds a code
 * point for each byte and lets AppendUtf8 encode it.
 */
#include "StationText.h"

#include "SystemCodePage.h"

namespace form {

namespace {

// Writes one to three bytes, so point must not exceed U+FFFF; the highest its caller passes is
// U+2122. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string &text, char32_t point) {
    if (point < 0x80) {
        text += static_cast<char>(point);
    } else if (point < 0x800) {
        text += static_cast<char>(0xC0 | (point >> 6));
        text += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        text += static_cast<char>(0xE0 | (point >> 12));
        text += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (point & 0x3F));
    }
}

// Code points of 0x80 to 0x9F; the rest of the code page is Latin-1.
constexpr char16_t HighControls[32] = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

} // namespace

bool IsUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        // Where char is signed, bytes from 0x80 up would be negative without the cast and pass as
        // ASCII.
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // 0 marks a byte that cannot start a character: a continuation byte, C0 or C1, which could
        // only begin overlong forms, or anything from F5 up.
        const std::size_t length = lead < 0x80   ? 1
                                   : lead < 0xC2 ? 0
                                   : lead < 0xE0 ? 2
                                   : lead < 0xF0 ? 3
                                   : lead < 0xF5 ? 4
                                                 : 0;
        if (length == 0 || i + length > bytes.size())
            return false;
        // The shift leaves just the lead byte's payload bits: 0x1F for two bytes, 0x0F for three,
        // 0x07 for four.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        // The shortest form only, no surrogate, nothing past the last code point.
        if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
            (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

std::string FromWindows1252(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        AppendUtf8(text, byte >= 0x80 && byte < 0xA0 ? HighControls[byte - 0x80] : byte);
    }
    return text;
}

std::string StationText(const char *text) {
    // A null pointer counts as empty text, which is valid UTF-8 and comes back empty.
    const std::string_view bytes = text != nullptr ? text : "";
    if (IsUtf8(bytes))
        return std::string(bytes);
    return FromSystemCodePage(bytes);
}

} // namespace form
