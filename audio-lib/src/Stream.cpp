#include "Stream.h"

#include "net/ParseNumber.h"
#include "output/Output.h"

#include <algorithm>
#include <utility>

namespace bass {

namespace {

using Clock = std::chrono::steady_clock;

// The download thread reports its own timeouts with a precise reason; this margin lets it.
constexpr auto openGrace = std::chrono::milliseconds(1000);
// Decoded audio held ahead of the output once playing: twice the output's length, so that the
// decoder refills it in large steps, and wakes seldom.
constexpr std::size_t outletFrames = 2 * outputBufferFrames;
constexpr std::int64_t defaultBitsPerSecond = 128000;
// The device takes audio a few times a second, so a second look at its delay almost always finds
// no take in between; after these the last answer stands, off by at most the take.
constexpr int delayLooks = 3;

// The icy-br value's leading number, as in "128" or "128,128"; 0 when there is none in range.
std::int64_t parseKbps(std::string_view text) {
    return net::parseNumber(text, 8u, 5000u, net::Digits::Leading).value_or(0);
}

} // namespace

// params_ is declared first, so the initialisers after it can read the moved-in values. The buffer
// is sized for the default bit rate until the headers or the decoder give a real one.
Stream::Stream(StreamParams params, SyncDispatcher &syncs)
    : params_(std::move(params)), syncs_(syncs),
      outlet_(std::make_shared<PcmOutlet>(outletFrames, outputStartFrames)),
      deadline_(Clock::now() + params_.download.timeout + openGrace),
      decoder_(buffer_, *outlet_, params_.outputRate, *this),
      download_(params_.download, buffer_, *this) {
    buffer_.setLimit(bufferBytes(defaultBitsPerSecond));
    buffer_.setResumePercent(params_.prebufPercent);
    buffer_.setRoomCallback([this] { download_.wake(); });
}

Stream::~Stream() {
    close();
}

// Bytes that hold bufferMs of audio: 128000 bits per second is 16000 bytes per second, so 5000 ms
// needs 80000 bytes.
std::size_t Stream::bufferBytes(std::int64_t bitsPerSecond) const {
    return static_cast<std::size_t>(bitsPerSecond / 8 * params_.bufferMs / 1000);
}

int Stream::open() {
    download_.start();
    Lock lock(mutex_);
    while (phase_ == Phase::Connecting && !aborted_) {
        if (changed_.wait_until(lock, deadline_) == std::cv_status::timeout &&
            Clock::now() >= deadline_ && phase_ == Phase::Connecting) {
            phase_ = Phase::Failed;
            failure_ =
                buffer_.written() >= notAudioBytes ? BASS_ERROR_FILEFORM : BASS_ERROR_TIMEOUT;
        }
    }
    if (aborted_) {
        return BASS_ERROR_ABORTED;
    }
    if (phase_ == Phase::Failed) {
        return failure_;
    }
    lock.unlock();
    if (params_.prebufPercent > 0) {
        buffer_.waitForFill(buffer_.limit() * params_.prebufPercent / 100,
                            Clock::now() + params_.download.timeout);
    }
    lock.lock();
    return aborted_ ? BASS_ERROR_ABORTED : BASS_OK;
}

void Stream::abortOpen() {
    {
        Lock lock(mutex_);
        aborted_ = true;
    }
    changed_.notify_all();
    buffer_.abort();
}

void Stream::close() {
    {
        Lock lock(mutex_);
        if (closed_) {
            return;
        }
        closed_ = true;
    }
    buffer_.abort();
    download_.stop();
    decoder_.stop();
    syncs_.cancel(params_.handle);
}

std::uint64_t Stream::filePosition(std::uint32_t mode) const {
    switch (mode) {
    case BASS_FILEPOS_CURRENT:
        return buffer_.taken();
    case BASS_FILEPOS_DOWNLOAD:
        return buffer_.written();
    case BASS_FILEPOS_END:
        // The buffer's size in bytes, not a length of the stream.
        return buffer_.limit();
    default:
        return UINT64_MAX;
    }
}

const char *Stream::tags(std::uint32_t type) const {
    Lock lock(mutex_);
    switch (type) {
    case BASS_TAG_HTTP:
    case BASS_TAG_ICY:
        if (headerLists_.empty() || icy_ != (type == BASS_TAG_ICY)) {
            return nullptr;
        }
        return headerLists_.back().c_str();
    case BASS_TAG_META:
        return metaTexts_.empty() ? nullptr : metaTexts_.back().c_str();
    default:
        return nullptr;
    }
}

void Stream::addSync(std::uint32_t type, std::uint32_t sync, SYNCPROC *proc, void *user) {
    Lock lock(mutex_);
    (type == BASS_SYNC_META ? metaSyncs_ : deviceSyncs_).push_back({sync, proc, user});
}

void Stream::outputHeard(bool heard) {
    std::vector<Sync> syncs;
    {
        Lock lock(mutex_);
        // Back is told only to those told of the silence.
        if (toldUnheard_ != heard) {
            return;
        }
        toldUnheard_ = !heard;
        syncs = deviceSyncs_;
    }
    for (const Sync &sync : syncs) {
        syncs_.post({sync.sync, params_.handle, sync.proc, sync.user, heard ? 1u : 0u});
    }
}

void Stream::startedPlaying() {
    buffer_.startedPlaying(params_.outputDelay);
    download_.batchReads();
    outlet_->setFillLimit(outletFrames);
}

bool Stream::onOwnThread() const {
    return download_.onDownloadThread() || decoder_.onDecoderThread();
}

void Stream::attemptStarted() {
    {
        Lock lock(mutex_);
        deadline_ = Clock::now() + params_.download.timeout + openGrace;
    }
    changed_.notify_all();
}

void Stream::audioHeaders(const net::HeaderLines &headers) {
    const std::int64_t kbps = parseKbps(headers.value("icy-br").value_or(""));
    bool startDecoder = false;
    {
        Lock lock(mutex_);
        // The first answer's headers start the decoder; a reconnection's only add their list.
        startDecoder = headerLists_.empty();
        headerLists_.push_back(headers.tagList());
        if (headerLists_.size() > keptHeaderLists) {
            headerLists_.pop_front();
        }
        icy_ = headers.isIcy();
        if (startDecoder) {
            bitrateFromHeaders_ = kbps > 0;
            // Identifying the format may take up to another timeout once the answer is in.
            deadline_ = Clock::now() + params_.download.timeout + openGrace;
        }
    }
    // A reconnection continues the same audio into the same buffer and decoder.
    if (startDecoder) {
        if (kbps > 0) {
            buffer_.setLimit(bufferBytes(kbps * 1000));
        }
        decoder_.start(std::string(headers.value("content-type").value_or("")));
    }
}

void Stream::audioData(std::span<const std::uint8_t> data) {
    if (params_.downloadProc != nullptr) {
        params_.downloadProc(data.data(), static_cast<std::uint32_t>(data.size()),
                             params_.downloadUser);
    }
}

void Stream::metadata(std::string_view text, std::uint64_t position) {
    std::vector<Sync> syncs;
    {
        Lock lock(mutex_);
        if (newestTitle_ == text) {
            return;
        }
        newestTitle_ = text;
        // The first block names what plays from the stream's start, before it too.
        if (!metaTexts_.empty()) {
            titlesAhead_.push_back({position, std::string(text)});
            nextTitleAt_.store(titlesAhead_.front().position, std::memory_order_release);
            return;
        }
        metaTexts_.emplace_back(text);
        syncs = metaSyncs_;
    }
    for (const Sync &sync : syncs) {
        syncs_.post({sync.sync, params_.handle, sync.proc, sync.user});
    }
}

void Stream::reached(const Reached &at) {
    if (at.position < nextTitleAt_.load(std::memory_order_acquire)) {
        return;
    }
    const auto framesTime = [this](double frames) {
        return std::chrono::nanoseconds(
            static_cast<std::int64_t>(frames * 1'000'000'000 / params_.outputRate));
    };
    // Asked outside the lock: the device answers through its own. The sound callback moves
    // audio from the outlet into the device under the device's lock, so the outlet is read on
    // both sides of the device's answer: had a take come between, its frames would be counted
    // both in the outlet and in the device's delay, which is asked again.
    std::size_t inOutlet = outlet_->available();
    auto delay = std::chrono::nanoseconds(0);
    for (int look = 0; look < delayLooks && params_.outputDelay; ++look) {
        delay = params_.outputDelay();
        const std::size_t before = std::exchange(inOutlet, outlet_->available());
        if (before == inOutlet) {
            break;
        }
    }
    const auto frameHeard =
        Clock::now() + delay + framesTime(static_cast<double>(at.framesHeld + inOutlet));
    Lock lock(mutex_);
    while (!titlesAhead_.empty() && titlesAhead_.front().position <= at.position) {
        // Of blocks passed at once only the last names audio that will be heard: the audio
        // between them was left out (what queued up in an outage).
        if (titlesAhead_.size() > 1 && titlesAhead_[1].position <= at.position) {
            titlesAhead_.pop_front();
            continue;
        }
        // A block inside the frame before comes with the audio of its byte there.
        auto heard = frameHeard;
        if (const std::uint64_t block = titlesAhead_.front().position;
            at.previousFrames > 0 && block > at.previousPosition && at.position > block) {
            heard -= framesTime(static_cast<double>(at.previousFrames) *
                                static_cast<double>(at.position - block) /
                                static_cast<double>(at.position - at.previousPosition));
        }
        syncs_.postAt(params_.handle, heard,
                      [this, text = std::move(titlesAhead_.front().text)] { titleHeard(text); });
        titlesAhead_.pop_front();
    }
    nextTitleAt_.store(titlesAhead_.empty() ? UINT64_MAX : titlesAhead_.front().position,
                       std::memory_order_release);
}

void Stream::titleHeard(const std::string &text) {
    std::vector<Sync> syncs;
    {
        Lock lock(mutex_);
        metaTexts_.push_back(text);
        if (metaTexts_.size() > keptMetaTexts) {
            metaTexts_.pop_front();
        }
        syncs = metaSyncs_;
    }
    for (const Sync &sync : syncs) {
        sync.proc(sync.sync, params_.handle, 0, sync.user);
    }
}

void Stream::failed(int code) {
    fail(code);
}

bool Stream::ended() {
    {
        Lock lock(mutex_);
        if (phase_ == Phase::Ready) {
            return true;
        }
    }
    // Not playable yet: the decoder drains what came and reports why it found no audio.
    buffer_.finish();
    return false;
}

void Stream::formatIdentified(std::int64_t bitRate) {
    bool updateLimit = false;
    {
        Lock lock(mutex_);
        updateLimit = !bitrateFromHeaders_ && bitRate > 0;
        if (phase_ == Phase::Connecting) {
            phase_ = Phase::Ready;
        }
    }
    if (updateLimit) {
        buffer_.setLimit(bufferBytes(std::clamp<std::int64_t>(bitRate, 8000, 5000000)));
    }
    changed_.notify_all();
}

void Stream::decodeFailed(int code) {
    fail(code);
}

void Stream::fail(int code) {
    {
        Lock lock(mutex_);
        if (phase_ != Phase::Connecting) {
            return;
        }
        phase_ = Phase::Failed;
        failure_ = code;
    }
    changed_.notify_all();
}

} // namespace bass
