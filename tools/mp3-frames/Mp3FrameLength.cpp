/*
 * Checks the four-byte header at an offset and computes the frame's size from its bit fields,
 * giving 0 for whatever it rejects so that a caller can move on a byte and try again.
 */
#include "Mp3FrameLength.h"

namespace mp3frames {

std::size_t frameLength(std::string_view data, std::size_t at) {
    if (at + 4 > data.size()) {
        return 0;
    }
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[at + i]); };
    const int version = (byte(1) >> 3) & 3; // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5, 1: reserved
    const int layer = (byte(1) >> 1) & 3;   // 1: layer III
    const int bitrateIndex = byte(2) >> 4;
    const int rateIndex = (byte(2) >> 2) & 3;
    if (byte(0) != 0xFF || (byte(1) & 0xE0) != 0xE0 || version == 1 || layer != 1 ||
        bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) {
        return 0;
    }
    static constexpr int kMpeg1Kbps[] = {0,   32,  40,  48,  56,  64,  80, 96,
                                         112, 128, 160, 192, 224, 256, 320};
    static constexpr int kMpeg2Kbps[] = {0,  8,  16, 24,  32,  40,  48, 56,
                                         64, 80, 96, 112, 128, 144, 160};
    static constexpr int kMpeg1Rates[] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int kbps = (mpeg1 ? kMpeg1Kbps : kMpeg2Kbps)[bitrateIndex];
    // MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it: 44100 becomes 22050 or 11025.
    const int rate = kMpeg1Rates[rateIndex] / (mpeg1 ? 1 : version == 2 ? 2 : 4);
    const int padding = (byte(2) >> 1) & 1;
    // The division rounds down: MPEG-1 at 128 kbps and 44100 Hz gives 144000 * 128 / 44100 = 417
    // bytes, or 418 with padding.
    return static_cast<std::size_t>((mpeg1 ? 144'000 : 72'000) * kbps / rate + padding);
}

} // namespace mp3frames
