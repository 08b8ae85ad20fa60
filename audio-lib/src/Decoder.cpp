#include "Decoder.h"

#include "Bass.h"
#include "ErrorFromException.h"
#include "LastError.h"
#include "decode/FfmpegModule.h"
#include "net/MediaType.h"

#include <chrono>
#include <string_view>

namespace bass {

namespace {

// A stream counts as audio after a few frames in a row decode cleanly in one format: noise
// labelled as MP3 holds a false frame header every few kilobytes, but not a run of them.
constexpr int framesToIdentify = 3;
// A stream joined in mid-frame decodes within a few kilobytes; this much without a run of clean
// frames is not audio the engine can play.
constexpr std::uint64_t maxBytesBeforeAudio = 64 * 1024;

bool isMpegType(std::string_view contentType) {
    return net::isMediaType(contentType, {"audio/mpeg", "audio/mp3", "audio/mpg", "audio/x-mpeg",
                                          "audio/mpeg3", "audio/x-mp3"});
}

} // namespace

Decoder::Decoder(ByteBuffer &buffer, PcmOutlet &outlet, int outputRate, DecoderListener &listener)
    : buffer_(buffer), outlet_(outlet), outputRate_(outputRate), listener_(listener) {}

Decoder::~Decoder() {
    stop();
}

void Decoder::start(std::string contentType) {
    contentType_ = std::move(contentType);
    thread_ = std::thread([this] { run(); });
}

void Decoder::stop() {
    stop_ = true;
    outlet_.wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Decoder::run() noexcept {
    markEngineThread("bass-decode");
    threadId_ = std::this_thread::get_id();
    int error = BASS_ERROR_CODEC;
    // A failure ends the decoding: before the format is identified it is the stream's error,
    // afterwards the stream falls silent.
    try {
        if (isMpegType(contentType_)) {
            error = decodeMpeg(*this);
        } else if (FfmpegDecodeFunction *decode = ffmpegDecoder()) {
            error = decode(*this, contentType_.c_str());
        }
    } catch (...) {
        error = errorFromException();
    }
    if (!identified_) {
        listener_.decodeFailed(stop_ ? BASS_ERROR_ABORTED : error);
    }
}

long Decoder::read(std::uint8_t *destination, std::size_t size) {
    if (!identified_ && buffer_.taken() > maxBytesBeforeAudio) {
        return 0;
    }
    return buffer_.read(destination, size);
}

void Decoder::frameDecoded(int rate, int channels, std::int64_t bitRate) {
    const bool sameFormat = rate == lastRate_ && channels == lastChannels_;
    lastRate_ = rate;
    lastChannels_ = channels;
    cleanFrames_ = sameFormat ? cleanFrames_ + 1 : 1;
    if (!identified_ && cleanFrames_ >= framesToIdentify) {
        identified_ = true;
        listener_.formatIdentified(bitRate);
    }
}

void Decoder::deliver(const std::int16_t *samples, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames && !stop_) {
        done += outlet_.write(samples + done * 2, frames - done);
        if (done < frames) {
            outlet_.waitForRoom(std::chrono::milliseconds(100));
        }
    }
}

} // namespace bass
