#pragma once

#include "ByteBuffer.h"
#include "output/PcmOutlet.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace bass {

// What a decoder tells its stream, on the decoder thread.
class DecoderListener {
  public:
    virtual ~DecoderListener() = default;
    // The first audio frame has decoded; bitRate in bits per second, 0 when unknown.
    virtual void formatIdentified(std::int64_t bitRate) = 0;
    // No audio could be decoded; code is the reason.
    virtual void decodeFailed(int code) = 0;
};

// Demuxes and decodes the stream's bytes with FFmpeg, straight from the download buffer, and
// hands 16-bit stereo at the output rate to the outlet.
class Decoder {
  public:
    Decoder(ByteBuffer &buffer, PcmOutlet &outlet, int outputRate, DecoderListener &listener);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // contentType picks the demuxer without probing, so a stream joined mid-frame starts at once.
    void start(std::string contentType);
    // The caller aborts the buffer first, so a blocked read returns.
    void stop();

    bool onDecoderThread() const { return std::this_thread::get_id() == threadId_.load(); }

  private:
    void run();

    ByteBuffer &buffer_;
    PcmOutlet &outlet_;
    const int outputRate_;
    DecoderListener &listener_;
    std::string contentType_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
};

} // namespace bass
