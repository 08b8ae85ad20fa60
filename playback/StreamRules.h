#pragma once

// The rules the player applies to a stream, kept in one place so that the worker, the tests and
// the benchmark driver follow the same ones.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace playback {

// The engine's network options for the station's addresses: follow the playlist, no pre-buffer
// wait inside the create (the worker reports the buffering itself), and the environment's proxy.
void SetNetworkOptions();

// The buffered share of the stream in percent: (download position − read position) × 100 ÷ end
// position, in signed 64-bit arithmetic, truncated to 32 bits. Nothing when the end position
// fails or is 0. The read position is taken first: both only grow, so a decoder that takes data
// between the two reads can make the share only larger, never below the truth.
std::optional<std::uint32_t> BufferedPercent(std::uint32_t chan);

// How often the worker looks at the buffer while it fills.
constexpr std::chrono::milliseconds BufferingPollInterval{20};

// Playback starts once the share is above this, compared unsigned: a negative share (reading ahead
// of the download) ends the buffering too.
constexpr std::uint32_t PlayAbovePercent = 75;
constexpr bool BufferedEnough(std::uint32_t percent) {
    return percent > PlayAbovePercent;
}

// The texts of a header tag list: each ended by a NUL, the list by an empty one.
std::vector<std::string_view> TagLines(const char *list);

} // namespace playback
