/*
 * Finds the title in a metadata text by its surrounding quotes, without parsing the other fields.
 */
#include "TitleField.h"

namespace playback {

std::optional<std::string> ExtractTitle(std::string_view meta) {
    constexpr std::string_view field = "StreamTitle='";
    const auto found = meta.find(field);
    if (found == std::string_view::npos)
        return std::nullopt;
    const auto start = found + field.size();
    auto end = meta.find("';", start);
    if (end == std::string_view::npos) {
        // The last field may come without its ';'.
        end = meta.rfind('\'');
        // In "StreamTitle='Abc" the last quote is the opening one, at 12, before start at 13, so
        // the rest is taken.
        if (end == std::string_view::npos || end < start)
            end = meta.size();
    }
    return std::string(meta.substr(start, end - start));
}

} // namespace playback
