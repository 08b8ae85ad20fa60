#pragma once

#include <cstddef>
#include <string_view>

namespace mp3frames {

// The length in bytes of the MP3 (MPEG-1, -2 or -2.5 audio layer III) frame whose header is at
// `at`, or 0 when no header is there. What the station simulator and the time signal both walk
// their MP3 data by.
std::size_t frameLength(std::string_view data, std::size_t at);

} // namespace mp3frames
