/*
 * Both functions ask the system for a length first, then fill a string of that size.
 */
#include "WideText.h"

#include <algorithm>

std::wstring Wide(std::string_view utf8) {
    const int size = static_cast<int>(utf8.size());
    // The size is passed explicitly, so no terminator is counted; empty input gives 0 and an empty
    // string.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::wstring TextOf(HWND window) {
    // One extra unit for the terminating null, which the resize to the copied count drops again.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}
