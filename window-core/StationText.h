#pragma once

#include <string>
#include <string_view>

namespace form {

// A text from the network (a header value, a title) as label text, in UTF-8: taken as UTF-8 when
// it is valid UTF-8; otherwise in the system's 8-bit code page on Windows, and as Windows-1252,
// the code page such stations mostly use besides UTF-8, elsewhere.
std::string StationText(const char *text);

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool IsUtf8(std::string_view bytes);

// Windows-1252 to UTF-8. The five bytes the code page leaves undefined map to the same code
// points, as Windows' own conversion does.
std::string FromWindows1252(std::string_view bytes);

} // namespace form
