#pragma once

#include <string>
#include <string_view>

namespace form {

// 8-bit text in the system's code page, to UTF-8: Windows' own 8-bit code page there
// (SystemCodePageWindows.cpp); Windows-1252, the code page such stations mostly use besides
// UTF-8, elsewhere (SystemCodePage1252.cpp).
std::string FromSystemCodePage(std::string_view bytes);

} // namespace form
