#pragma once

#include <string_view>
#include <vector>

namespace playback {

// The texts of a header tag list: each ended by a NUL, the list by an empty one.
std::vector<std::string_view> TagLines(const char *list);

// Reports the station-name ("icy-name:") and bitrate ("icy-br:") lines of a header tag list.
void ReportHeaderLines(const char *lines);

} // namespace playback
