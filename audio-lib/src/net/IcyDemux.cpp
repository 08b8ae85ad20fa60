/*
 * Splits the stream with a state machine whose position is kept in members between calls to feed,
 * so a block may end anywhere, even inside a metadata text. Audio goes on as views of the caller's
 * bytes without a copy, while metadata is gathered in meta_ until its last byte has arrived.
 */
#include "net/IcyDemux.h"

#include <algorithm>

namespace bass::net {

namespace {

// The length byte counts 16-byte units, so no block is longer than this.
constexpr std::size_t maxMeta = 255 * 16;

} // namespace

IcyDemux::IcyDemux(std::size_t metaint) : metaint_(metaint), audioLeft_(metaint) {}

void IcyDemux::feed(std::span<const std::uint8_t> data, const AudioSink &onAudio,
                    const MetaSink &onMeta) {
    if (metaint_ == 0) {
        if (!data.empty()) {
            onAudio(data);
        }
        return;
    }
    while (!data.empty()) {
        if (metaLeft_ > 0) {
            const auto n = std::min(metaLeft_, data.size());
            meta_.append(reinterpret_cast<const char *>(data.data()), n);
            data = data.subspan(n);
            metaLeft_ -= n;
            if (metaLeft_ == 0) {
                const std::string_view text(meta_);
                // Without a NUL, find gives npos and substr keeps the whole block.
                onMeta(text.substr(0, text.find('\0')));
                audioLeft_ = metaint_;
            }
        } else if (inLength_) {
            // A length byte of 2 announces 32 bytes of text; 0 announces none, so the audio count
            // starts afresh without a call to onMeta.
            metaLeft_ = std::size_t{data.front()} * 16;
            data = data.subspan(1);
            inLength_ = false;
            if (metaLeft_ == 0) {
                audioLeft_ = metaint_;
            } else {
                meta_.clear();
                // Room for the largest block up front: growth by appends could overshoot it.
                meta_.reserve(maxMeta);
            }
        } else {
            const auto n = std::min(audioLeft_, data.size());
            onAudio(data.first(n));
            data = data.subspan(n);
            audioLeft_ -= n;
            inLength_ = audioLeft_ == 0;
        }
    }
}

} // namespace bass::net
