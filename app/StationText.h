#pragma once

#include <QString>

// A text from the network (a header value, a title) as label text: UTF-8 when it is valid UTF-8,
// otherwise Windows-1252, the code page such stations mostly use besides UTF-8.
QString StationText(const char *text);

// Windows-1252 to Unicode. The five bytes the code page leaves undefined map to the same code
// points, as Windows' own conversion does.
QString FromWindows1252(const QByteArray &bytes);
