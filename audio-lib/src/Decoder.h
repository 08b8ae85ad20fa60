#pragma once

#include "ByteBuffer.h"
#include "decode/DecodeTarget.h"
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
    // The stream decodes as audio; bitRate in bits per second, 0 when unknown.
    virtual void formatIdentified(std::int64_t bitRate) = 0;
    // No audio could be decoded; code is the reason.
    virtual void decodeFailed(int code) = 0;
};

// Decodes the stream's bytes, straight from the download buffer, on its own thread, and hands
// 16-bit stereo at the output rate to the outlet: MP3 with libmpg123, anything else with the
// FFmpeg module.
class Decoder final : private DecodeTarget {
  public:
    Decoder(ByteBuffer &buffer, PcmOutlet &outlet, int outputRate, DecoderListener &listener);
    ~Decoder() override;
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // contentType picks the codec without probing, so a stream joined mid-frame starts at once.
    void start(std::string contentType);
    // The caller aborts the buffer first, so a blocked read returns.
    void stop();

    bool onDecoderThread() const { return std::this_thread::get_id() == threadId_.load(); }

  private:
    // The thread's entry: no exception leaves it.
    void run() noexcept;

    long read(std::uint8_t *destination, std::size_t size) override;
    bool stopped() const override { return stop_; }
    int outputRate() const override { return outputRate_; }
    void frameDecoded(int rate, int channels, std::int64_t bitRate) override;
    void decodeError() override { cleanFrames_ = 0; }
    bool identified() const override { return identified_; }
    void deliver(const std::int16_t *samples, std::size_t frames) override;

    ByteBuffer &buffer_;
    PcmOutlet &outlet_;
    const int outputRate_;
    DecoderListener &listener_;
    std::string contentType_;
    // Output frames at the start that may still be dropped if silent; see deliver().
    std::size_t leadingSilenceLeft_;
    int cleanFrames_ = 0;
    int lastRate_ = 0;
    int lastChannels_ = 0;
    bool identified_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
};

} // namespace bass
