#pragma once

#include "net/AsciiText.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

// Content types as servers send them. Header-only, so the FFmpeg module uses it without linking
// the parsers.
namespace bass::net {

// A Content-Type value without its parameters and surrounding blanks: "audio/mpeg".
inline std::string_view mediaType(std::string_view contentType) {
    return trim(contentType.substr(0, contentType.find(';')));
}

// True when the content type's media type is one of these (case-insensitive).
inline bool isMediaType(std::string_view contentType,
                        std::initializer_list<std::string_view> types) {
    const std::string_view type = mediaType(contentType);
    return std::any_of(types.begin(), types.end(),
                       [type](std::string_view t) { return equalsNoCase(type, t); });
}

} // namespace bass::net
