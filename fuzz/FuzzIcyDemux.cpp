/*
 * Demuxes the same stream twice, once in one piece and once cut at three points, and aborts unless
 * both runs yield the same audio bytes and the same list of metadata texts.
 */
#include "FuzzTarget.h"

#include "net/IcyDemux.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

struct Output {
    std::string audio;
    std::vector<std::string> meta;

    bool operator==(const Output &) const = default;
};

Output demux(std::size_t metaint, std::span<const std::uint8_t> stream,
             const std::vector<std::size_t> &cuts) {
    Output out;
    bass::net::IcyDemux demux(metaint);
    const auto onAudio = [&out](std::span<const std::uint8_t> audio) {
        out.audio.append(audio.begin(), audio.end());
    };
    const auto onMeta = [&out](std::string_view text) {
        // A metadata block's length byte counts units of 16 bytes, so no text can exceed 255 * 16
        // = 4080 bytes.
        if (text.size() > 255 * 16 || text.find('\0') != std::string_view::npos) {
            std::abort();
        }
        out.meta.emplace_back(text);
    };
    std::size_t from = 0;
    for (const auto cut : cuts) {
        demux.feed(stream.subspan(from, cut - from), onAudio, onMeta);
        from = cut;
    }
    demux.feed(stream.subspan(from), onAudio, onMeta);
    return out;
}

} // namespace

// Input: a metaint byte, three split point bytes (scaled to the stream), then the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const std::size_t metaint = data[0] % 64;
    const std::span<const std::uint8_t> stream(data + 4, size - 4);
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < 4; ++i) {
        // Dividing by 255 keeps each cut within the stream: for 100 bytes, 0 gives 0, 128 gives 50
        // and 255 gives 100.
        cuts.push_back(stream.size() * data[i] / 255);
    }
    // demux subtracts unsigned positions, so cuts must ascend; equal ones feed an empty span.
    std::sort(cuts.begin(), cuts.end());
    if (demux(metaint, stream, {}) != demux(metaint, stream, cuts)) {
        std::abort();
    }
    return 0;
}
