#include "FuzzTarget.h"

#include "net/StreamSplice.h"

#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

bool endsWith(const Bytes &whole, std::span<const std::uint8_t> part) {
    return part.size() <= whole.size() &&
           std::equal(part.begin(), part.end(),
                      whole.end() - static_cast<std::ptrdiff_t>(part.size()));
}

} // namespace

// Input: the old connection's length (two bytes), how much of its end the new one repeats (two
// bytes), the new connection's piece size, then the bytes: the old connection's, then the rest of
// the new one's. Whatever the bytes, what is passed on is the old audio followed by the new audio
// either whole after a join, or less a start that repeats the old audio's end.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const std::span<const std::uint8_t> bytes(data + 5, size - 5);
    const std::size_t oldSize = std::min<std::size_t>(bytes.size(), data[0] << 8 | data[1]);
    const Bytes old(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(oldSize));
    const std::size_t repeated = std::min<std::size_t>(oldSize, data[2] << 8 | data[3]);
    Bytes fresh(old.end() - static_cast<std::ptrdiff_t>(repeated), old.end());
    fresh.insert(fresh.end(), bytes.begin() + static_cast<std::ptrdiff_t>(oldSize), bytes.end());
    const std::size_t piece = data[4] + 1u;

    Bytes heard;
    std::vector<std::size_t> joins;
    bass::net::StreamSplice splice(
        [&heard](std::span<const std::uint8_t> audio) {
            heard.insert(heard.end(), audio.begin(), audio.end());
        },
        [&] { joins.push_back(heard.size()); }, [](std::string_view) {});
    splice.feed(old);
    splice.reconnected();
    for (std::size_t at = 0; at < fresh.size(); at += piece) {
        splice.feed(std::span(fresh).subspan(at, std::min(piece, fresh.size() - at)));
    }
    splice.stopMatching();

    if (heard.size() < old.size() || !std::equal(old.begin(), old.end(), heard.begin())) {
        std::abort();
    }
    const std::span<const std::uint8_t> after = std::span(heard).subspan(old.size());
    if (!joins.empty()) {
        if (joins != std::vector<std::size_t>{old.size()} || !std::ranges::equal(after, fresh)) {
            std::abort();
        }
        return 0;
    }
    if (after.size() > fresh.size() || !endsWith(fresh, after)) {
        std::abort();
    }
    // Left out: a repeat of the old audio's end.
    if (!endsWith(old, std::span(fresh).first(fresh.size() - after.size()))) {
        std::abort();
    }
    return 0;
}
