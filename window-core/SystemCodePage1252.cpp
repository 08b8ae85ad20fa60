/*
 * Supplies FromSystemCodePage with the code page fixed at Windows-1252.
 */
#include "StationText.h"
#include "SystemCodePage.h"

namespace form {

std::string FromSystemCodePage(std::string_view bytes) {
    return FromWindows1252(bytes);
}

} // namespace form
