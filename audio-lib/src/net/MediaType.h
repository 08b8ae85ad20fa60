#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>

// Case-insensitive text checks for what servers send: content types, playlist keys, extensions.
// Header-only, so the FFmpeg module uses it without linking the parsers.
namespace bass::net {

inline char lowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool equalsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

inline bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// A Content-Type value without its parameters and surrounding blanks: "audio/mpeg".
inline std::string_view mediaType(std::string_view contentType) {
    contentType = contentType.substr(0, contentType.find(';'));
    const auto first = contentType.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return contentType.substr(first, contentType.find_last_not_of(" \t") - first + 1);
}

// True when the content type's media type is one of these (case-insensitive).
inline bool isMediaType(std::string_view contentType,
                        std::initializer_list<std::string_view> types) {
    const std::string_view type = mediaType(contentType);
    return std::any_of(types.begin(), types.end(),
                       [type](std::string_view t) { return equalsNoCase(type, t); });
}

} // namespace bass::net
