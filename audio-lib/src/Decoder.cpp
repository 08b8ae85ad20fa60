#include "Decoder.h"

#include "Bass.h"
#include "ErrorFromException.h"
#include "LastError.h"
#include "decode/FfmpegModule.h"
#include "net/MediaType.h"

#include <algorithm>
#include <chrono>
#include <string_view>

namespace bass {

namespace {

// A stream counts as audio after a few frames in a row decode cleanly in one format: noise
// labelled as MP3 holds a false frame header every few kilobytes, but not a run of them.
constexpr int framesToIdentify = 3;
// A stream joined in mid-frame decodes to exact silence until its bit reservoir fills and the
// codec's delay has passed: about two MP3 frames. Dropped, the station is heard that much
// sooner; the bound keeps a station that really starts in silence from being skipped ahead.
constexpr int leadingSilenceMs = 250;
// Where a stream goes on after a break, two unrelated waves meet: the audio before it fades out
// and the audio after it fades in over this long, so that no click is heard.
constexpr int joinFadeMs = 5;
// The sound callback wakes the decoder when the outlet has room and closing wakes it at once;
// the bound only guards against a fault.
constexpr auto roomWaitBound = std::chrono::seconds(2);

// Frames of exact silence at the start of interleaved stereo.
std::size_t silentFrames(const std::int16_t *samples, std::size_t frames) {
    const std::int16_t *end = samples + frames * 2;
    return static_cast<std::size_t>(
               std::find_if(samples, end, [](std::int16_t s) { return s != 0; }) - samples) /
           2;
}

bool isMpegType(std::string_view contentType) {
    return net::isMediaType(contentType, {"audio/mpeg", "audio/mp3", "audio/mpg", "audio/x-mpeg",
                                          "audio/mpeg3", "audio/x-mp3"});
}

} // namespace

Decoder::Decoder(ByteBuffer &buffer, PcmOutlet &outlet, int outputRate, DecoderListener &listener)
    : buffer_(buffer), outlet_(outlet), outputRate_(outputRate), listener_(listener),
      leadingSilenceLeft_(static_cast<std::size_t>(outputRate) * leadingSilenceMs / 1000),
      fadeFrames_(static_cast<std::size_t>(outputRate) * joinFadeMs / 1000) {}

Decoder::~Decoder() {
    stop();
}

void Decoder::start(std::string contentType) {
    contentType_ = std::move(contentType);
    thread_ = std::thread([this] { run(); });
}

void Decoder::stop() {
    {
        Lock lock(playMutex_);
        stop_ = true;
    }
    playChanged_.notify_all();
    outlet_.close();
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
    {
        Lock lock(playMutex_);
        ready_ = true;
    }
    playChanged_.notify_all();
}

void Decoder::play(std::chrono::milliseconds bound) {
    Lock lock(playMutex_);
    playing_ = true;
    playChanged_.notify_all();
    playChanged_.wait_for(lock, bound, [this]() REQUIRES(playMutex_) { return ready_ || stop_; });
}

bool Decoder::waitUntilPlaying() {
    Lock lock(playMutex_);
    playChanged_.wait(lock, [this]() REQUIRES(playMutex_) { return playing_ || stop_; });
    return !stop_;
}

void Decoder::readyToPlay() {
    {
        Lock lock(playMutex_);
        if (ready_ || !playing_) {
            return;
        }
        ready_ = true;
    }
    playChanged_.notify_all();
}

long Decoder::read(std::uint8_t *destination, std::size_t size) {
    if (!identified_ && buffer_.taken() > notAudioBytes) {
        return 0;
    }
    if (identified_ && !waitUntilPlaying()) {
        return -1;
    }
    if (buffer_.buffered() == 0) {
        readyToPlay();
    }
    const long got = buffer_.read(destination, size);
    if (got == ByteBuffer::joinReached) {
        fadeAcrossJoin();
        feedStart_ = buffer_.taken();
        return readJoined;
    }
    return got;
}

void Decoder::fadeAcrossJoin() {
    // Played out to the last already, the outlet has faded its end: the rest of the audio before
    // the join would come late, after the silence.
    if (outlet_.available() == 0) {
        held_.clear();
    }
    const std::size_t frames = held_.size() / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        const double gain = static_cast<double>(frames - i) / static_cast<double>(frames + 1);
        held_[2 * i] = static_cast<std::int16_t>(held_[2 * i] * gain);
        held_[2 * i + 1] = static_cast<std::int16_t>(held_[2 * i + 1] * gain);
    }
    writeOut(held_.data(), frames);
    held_.clear();
    fadeInLeft_ = fadeFrames_;
    previousFrames_ = 0;
    // The new connection's first frames decode to silence until the codec has its bearings.
    leadingSilenceLeft_ = static_cast<std::size_t>(outputRate_) * leadingSilenceMs / 1000;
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
    if (leadingSilenceLeft_ > 0) {
        const std::size_t silent = std::min(silentFrames(samples, frames), leadingSilenceLeft_);
        // Once sound has come, nothing more is dropped.
        leadingSilenceLeft_ = silent < frames ? 0 : leadingSilenceLeft_ - silent;
        samples += silent * 2;
        frames -= silent;
    }
    const std::uint64_t at = frameAt_.value_or(buffer_.taken());
    listener_.reached({at, held_.size() / 2, previousAt_, previousFrames_});
    frameAt_.reset();
    previousAt_ = at;
    previousFrames_ = frames;
    // What was held back, then the new frames; the last fadeFrames_ of them are held back again.
    scratch_.assign(held_.begin(), held_.end());
    const std::size_t fadeFrom = scratch_.size() / 2;
    scratch_.insert(scratch_.end(), samples, samples + frames * 2);
    const std::size_t total = scratch_.size() / 2;
    for (std::size_t i = fadeFrom; i < total && fadeInLeft_ > 0; ++i, --fadeInLeft_) {
        const double gain = static_cast<double>(fadeFrames_ - fadeInLeft_ + 1) /
                            static_cast<double>(fadeFrames_ + 1);
        scratch_[2 * i] = static_cast<std::int16_t>(scratch_[2 * i] * gain);
        scratch_[2 * i + 1] = static_cast<std::int16_t>(scratch_[2 * i + 1] * gain);
    }
    const std::size_t out = total > fadeFrames_ ? total - fadeFrames_ : 0;
    held_.assign(scratch_.begin() + static_cast<std::ptrdiff_t>(out * 2), scratch_.end());
    writeOut(scratch_.data(), out);
}

void Decoder::writeOut(const std::int16_t *samples, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames && !stop_) {
        done += outlet_.write(samples + done * 2, frames - done);
        if (done < frames) {
            readyToPlay();
            outlet_.waitForRoom(roomWaitBound);
        }
    }
}

} // namespace bass
