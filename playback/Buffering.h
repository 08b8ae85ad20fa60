#pragma once

// When the worker starts playback: the rule the worker, the tests and the benchmark driver follow.
#include <chrono>
#include <cstdint>
#include <optional>

namespace playback {

// The buffered share of the stream in percent: (download position − read position) × 100 ÷ end
// position, in signed 64-bit arithmetic, truncated to 32 bits. Nothing when the end position
// fails or is 0. The read position is taken first: both only grow, so a decoder that takes data
// between the two reads can make the share only larger, never below the truth.
std::optional<std::uint32_t> BufferedPercent(std::uint32_t chan);

// How often the worker looks at the buffer while it fills. A station's burst usually fills it at
// once, but its last part may come just after the first look: the next look, and the sound, come
// at most this much later. A slow fill is reported this often.
constexpr std::chrono::milliseconds BufferingPollInterval{5};

// Playback starts once the share is above this, compared unsigned: a negative share (reading ahead
// of the download) ends the buffering too.
constexpr std::uint32_t PlayAbovePercent = 75;
constexpr bool BufferedEnough(std::uint32_t percent) {
    return percent > PlayAbovePercent;
}

} // namespace playback
