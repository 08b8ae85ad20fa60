#pragma once

#include "ByteBuffer.h"
#include "Lock.h"
#include "decode/DecodeTarget.h"
#include "output/PcmOutlet.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bass {

// What a decoder tells its stream, on the decoder thread.
// Where audio being handed on begins in the stream, and what stands between it and the device.
struct Reached {
    // The byte of the stream where its frame starts.
    std::uint64_t position = 0;
    // Frames decoded before it that the decoder still holds back: they follow what the outlet
    // holds, which the sound callback may be taking meanwhile.
    std::size_t framesHeld = 0;
    // The frame before it: where it starts and the frames it gave, so that a byte between the
    // two is placed in proportion; no frames after a join.
    std::uint64_t previousPosition = 0;
    std::size_t previousFrames = 0;
};

class DecoderListener {
  public:
    virtual ~DecoderListener() = default;
    // The stream decodes as audio; bitRate in bits per second, 0 when unknown.
    virtual void formatIdentified(std::int64_t bitRate) = 0;
    // No audio could be decoded; code is the reason.
    virtual void decodeFailed(int code) = 0;
    // A frame's audio is being handed on.
    virtual void reached(const Reached &at) = 0;
};

// Decodes the stream's bytes, straight from the download buffer, on its own thread, and hands
// 16-bit stereo at the output rate to the outlet: MP3 with libmpg123, anything else with the
// FFmpeg module. Until the stream plays it takes from the buffer only what identifies the format,
// so the buffer's fill, which a player waits on before playing, counts all that has come in.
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
    // Lets the decoding go on past the format and waits, at most `bound`, until the outlet is
    // filled to its limit, the input has run out or the decoding has ended: the device's first
    // request then finds decoded audio.
    void play(std::chrono::milliseconds bound);

    bool onDecoderThread() const { return std::this_thread::get_id() == threadId_.load(); }

  private:
    // The thread's entry: no exception leaves it.
    void run() noexcept;
    // False once stopped.
    bool waitUntilPlaying();
    // The decoder has done what it can for now; ends play()'s wait.
    void readyToPlay();

    long read(std::uint8_t *destination, std::size_t size) override;
    bool stopped() const override { return stop_; }
    int outputRate() const override { return outputRate_; }
    void frameDecoded(int rate, int channels, std::int64_t bitRate) override;
    void frameStarts(std::uint64_t offset) override { frameAt_ = feedStart_ + offset; }
    void decodeError() override { cleanFrames_ = 0; }
    bool identified() const override { return identified_; }
    void deliver(const std::int16_t *samples, std::size_t frames) override;
    // Into the outlet, waiting for room, until stopped.
    void writeOut(const std::int16_t *samples, std::size_t frames);
    // At a join: the audio held back fades out into the outlet and the next fades in.
    void fadeAcrossJoin();

    ByteBuffer &buffer_;
    PcmOutlet &outlet_;
    const int outputRate_;
    DecoderListener &listener_;
    std::string contentType_;
    // Output frames at the start that may still be dropped if silent; see deliver().
    std::size_t leadingSilenceLeft_;
    const std::size_t fadeFrames_;
    // The last fadeFrames_ decoded, held back from the outlet so that a join can fade them out.
    std::vector<std::int16_t> held_;
    std::vector<std::int16_t> scratch_;
    // Frames after a join still to fade in.
    std::size_t fadeInLeft_ = 0;
    // Where in the stream the codec last started afresh, and where the frame it delivers next
    // starts, when it tells.
    std::uint64_t feedStart_ = 0;
    std::optional<std::uint64_t> frameAt_;
    // The frame handed on last: where it starts and the frames it gave.
    std::uint64_t previousAt_ = 0;
    std::size_t previousFrames_ = 0;
    int cleanFrames_ = 0;
    int lastRate_ = 0;
    int lastChannels_ = 0;
    bool identified_ = false;
    std::atomic<bool> stop_{false};
    Mutex playMutex_;
    Condition playChanged_;
    bool playing_ GUARDED_BY(playMutex_) = false;
    bool ready_ GUARDED_BY(playMutex_) = false; // since play(), or the decoding has ended
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
};

} // namespace bass
