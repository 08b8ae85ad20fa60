#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace bass::net {

// Splits an ICY stream (icy-metaint audio bytes, then a length byte L and L*16 bytes of
// metadata, repeated) into audio and metadata, whatever the split of the input into blocks.
class IcyDemux {
  public:
    using AudioSink = std::function<void(std::span<const std::uint8_t>)>;
    using MetaSink = std::function<void(std::string_view)>;

    // metaint 0: the stream carries no metadata, every byte is audio.
    explicit IcyDemux(std::size_t metaint);

    // Passes each run of audio bytes to onAudio, in order, and each complete non-empty metadata
    // block to onMeta as text: up to its first NUL (the padding removed).
    void feed(std::span<const std::uint8_t> data, const AudioSink &onAudio, const MetaSink &onMeta);

  private:
    std::size_t metaint_;
    std::size_t audioLeft_;
    std::size_t metaLeft_ = 0;
    bool inLength_ = false;
    std::string meta_;
};

} // namespace bass::net
