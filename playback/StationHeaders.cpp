/*
 * Splits a NUL-separated header list into views, then passes the station name and bitrate to the
 * window through Send.
 */
#include "StationHeaders.h"

#include "Info.h"
#include "Worker.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace playback {

// The views point into list, so they are valid only as long as it is.
std::vector<std::string_view> TagLines(const char *list) {
    std::vector<std::string_view> lines;
    // Steps over the text just added and its NUL; a null list gives no lines.
    for (const char *line = list; line != nullptr && *line != '\0'; line += lines.back().size() + 1)
        lines.emplace_back(line, std::strlen(line));
    return lines;
}

void ReportHeaderLines(const char *lines) {
    constexpr std::string_view name = "icy-name:";
    constexpr std::string_view bitrate = "icy-br:";
    for (const std::string_view icy : TagLines(lines)) {
        // The rest of the line is NUL-terminated where it lies, so it is passed in place.
        if (icy.starts_with(name)) {
            Send(INFO_STATION_NAME, reinterpret_cast<std::intptr_t>(icy.data() + name.size()));
        } else if (icy.starts_with(bitrate)) {
            // Turns "icy-br:128" into "bitrate: 128".
            const std::string text = "bitrate: " + std::string(icy.substr(bitrate.size()));
            Send(INFO_BITRATE, reinterpret_cast<std::intptr_t>(text.c_str()));
        }
    }
}

} // namespace playback
