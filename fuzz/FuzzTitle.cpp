/*
 * Aborts unless ExtractTitle finds a title exactly when the metadata contains StreamTitle=', and
 * the title is a piece of that same text.
 */
#include "FuzzTarget.h"

#include "TitleField.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view meta(reinterpret_cast<const char *>(data), size);
    const auto title = playback::ExtractTitle(meta);
    if (title.has_value() != (meta.find("StreamTitle='") != std::string_view::npos) ||
        (title && meta.find(*title) == std::string_view::npos)) {
        std::abort();
    }
    return 0;
}
