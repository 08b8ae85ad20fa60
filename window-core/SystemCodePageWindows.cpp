/*
 * Converts by way of UTF-16, in two steps that each call Windows once for the size and once for
 * the text.
 */
#include "SystemCodePage.h"

#include <windows.h>

namespace form {

std::string FromSystemCodePage(std::string_view bytes) {
    const int size = static_cast<int>(bytes.size());
    const int wide = MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
    // Empty input ends here too, since MultiByteToWideChar returns 0 for a zero length.
    if (wide <= 0)
        return {};
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, text.data(), wide);
    const int utf8 =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(utf8), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, result.data(), utf8, nullptr, nullptr);
    return result;
}

} // namespace form
