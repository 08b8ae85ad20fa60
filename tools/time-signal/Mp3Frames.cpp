#include "Mp3Frames.h"

#include <array>

namespace timesignal {

std::optional<std::size_t> mp3FrameLength(std::string_view bytes) {
    if (bytes.size() < 4) {
        return std::nullopt;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    // Sync, MPEG-1, Layer III; with or without a CRC.
    if (byte(0) != 0xFF || (byte(1) & 0xFE) != 0xFA) {
        return std::nullopt;
    }
    constexpr std::array<int, 16> kbps = {0,   32,  40,  48,  56,  64,  80,  96,
                                          112, 128, 160, 192, 224, 256, 320, 0};
    constexpr std::array<int, 4> rates = {44100, 48000, 32000, 0};
    const int bitrate = kbps[byte(2) >> 4];
    const int rate = rates[(byte(2) >> 2) & 3];
    if (bitrate == 0 || rate == 0) {
        return std::nullopt;
    }
    const int padding = (byte(2) >> 1) & 1;
    return static_cast<std::size_t>(144 * bitrate * 1000 / rate + padding);
}

Mp3Cut cutMp3Frames(std::string_view stream, int from, int count) {
    Mp3Cut cut;
    std::size_t position = 0;
    std::size_t start = 0;
    for (int frame = 0; frame < from + count; ++frame) {
        if (frame == from) {
            start = position;
        }
        const auto length = mp3FrameLength(stream.substr(position));
        if (!length || position + *length > stream.size()) {
            cut.error = "no whole MPEG-1 Layer III frame " + std::to_string(frame) + " at byte " +
                        std::to_string(position);
            return cut;
        }
        position += *length;
    }
    cut.frames = stream.substr(start, position - start);
    return cut;
}

} // namespace timesignal
