#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// UTF-8, the core's texts, as the system's UTF-16.
std::wstring Wide(std::string_view utf8);

// A window's text.
std::wstring TextOf(HWND window);
