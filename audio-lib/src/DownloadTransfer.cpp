#include "DownloadTransfer.h"

#include "DownloadListener.h"
#include "ErrorFromException.h"
#include "SpareConnection.h"

#include <cstdint>
#include <span>

namespace bass {

namespace {

using net::AnswerReader;

// A playing connection counts as stalled when, while its socket is read, nothing comes for this
// long: just after a pause between batches the socket holds a batch's worth at once; read as it
// comes, a live stream's packets come well within a second even at low bitrates. Both are far
// inside the seconds the buffer holds, and a second connection brings a burst within a round trip
// or two.
constexpr auto batchStall = std::chrono::milliseconds(500);
constexpr auto trickleStall = std::chrono::milliseconds(1500);
// Once the stream plays, the socket is read at least once in this long, all that came meanwhile at
// once: a live stream trickles in small packets, and taking each one as it comes would wake the
// thread dozens of times a second for nothing (also with a buffer that holds little: a live
// stream's buffer fills no faster for being read at once). Before that, data is taken as fast as
// it comes, so the buffer fills quickly. Under Winsock a read costs libcurl's poll and the read
// itself about ten system calls (under Wine each one a wake-up of the thread), so there the socket
// is read half as often; the buffer holds seconds more than either interval.
#ifdef _WIN32
constexpr auto readInterval = std::chrono::milliseconds(2000);
#else
constexpr auto readInterval = std::chrono::milliseconds(1000);
#endif

// What queued up in an outage comes faster than it plays; it has all come once what comes in this
// long plays for less than twice as long.
constexpr auto surgeGauge = std::chrono::milliseconds(200);

// libcurl's callbacks run inside C code, which no exception may cross: a failure stops the
// transfer with its error code instead.
template <typename Body>
std::size_t guarded(void *user, std::size_t size, std::size_t count, Body &&body) noexcept {
    auto *self = static_cast<DownloadTransfer *>(user);
    try {
        return body(*self, size * count);
    } catch (...) {
        self->answer.fail(errorFromException());
        return 0;
    }
}

} // namespace

DownloadTransfer::DownloadTransfer(ByteBuffer &buffer_, net::StreamSplice &splice_,
                                   DownloadListener &listener_,
                                   const std::atomic<bool> &batchReads_,
                                   std::chrono::milliseconds bufferLength_, bool allowPlaylist,
                                   std::string address)
    : buffer(buffer_), splice(splice_), listener(listener_), batchReads(batchReads_),
      bufferLength(bufferLength_), answer(allowPlaylist), url(std::move(address)),
      easy(handle.get()) {}

void DownloadTransfer::take() {
    untaken = false;
    if (answer.kind() == AnswerReader::Kind::Audio) {
        startAudio();
    }
}

std::string_view DownloadTransfer::effectiveUrl() const {
    const char *effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    return effective != nullptr ? std::string_view(effective) : std::string_view(url);
}

void DownloadTransfer::startAudio() {
    audioFrom = Clock::now();
    demux.emplace(answer.metaint());
    listener.audioHeaders(answer.headers());
    const std::string held = answer.takeHeldAudio();
    feedAudio(reinterpret_cast<const std::uint8_t *>(held.data()), held.size());
}

void DownloadTransfer::feedAudio(const std::uint8_t *data, std::size_t size) {
    demux->feed(
        std::span(data, size), [this](std::span<const std::uint8_t> audio) { splice.feed(audio); },
        [this](std::string_view text) { splice.feedMeta(text); });
}

std::size_t DownloadTransfer::onHeader(char *data, std::size_t size, std::size_t count,
                                       void *user) {
    return guarded(user, size, count, [data](DownloadTransfer &self, std::size_t length) {
        return self.header(std::string_view(data, length));
    });
}

std::size_t DownloadTransfer::onBody(char *data, std::size_t size, std::size_t count, void *user) {
    return guarded(user, size, count, [data](DownloadTransfer &self, std::size_t length) {
        return self.body(data, length);
    });
}

int DownloadTransfer::onSocket(void *user, curl_socket_t socket, curlsocktype purpose) {
    auto *self = static_cast<DownloadTransfer *>(user);
    self->socket = socket;
    return self->spare != nullptr ? SpareConnection::socketOptions(self->spare, socket, purpose)
                                  : CURL_SOCKOPT_OK;
}

std::size_t DownloadTransfer::header(std::string_view line) {
    return answer.header(line) == AnswerReader::Kind::Failed ? 0 : line.size();
}

void DownloadTransfer::resumeIfDue(Clock::time_point now) {
    if (paused_ && now >= readAgainAt_ && buffer.hasRoom()) {
        paused_ = false;
        batchDue_ = true;
        lastData_ = now;
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }
}

void DownloadTransfer::restUntilDue(Clock::time_point now) {
    if (!paused_ && demux && readAgainAt_ > now) {
        paused_ = true;
        curl_easy_pause(easy, CURLPAUSE_RECV);
    }
}

std::optional<DownloadTransfer::Clock::time_point>
DownloadTransfer::restingUntil(Clock::time_point now) const {
    if (paused_ && readAgainAt_ > now) {
        return readAgainAt_;
    }
    return std::nullopt;
}

DownloadTransfer::Clock::duration DownloadTransfer::silentFor(Clock::time_point now) const {
    return paused_ ? Clock::duration::zero() : now - lastData_;
}

bool DownloadTransfer::stalled(Clock::time_point now) const {
    return !paused_ && now - lastData_ >= (batchDue_ ? batchStall : trickleStall);
}

std::chrono::milliseconds DownloadTransfer::playsFor(std::size_t bytes) const {
    return bufferLength * static_cast<std::int64_t>(bytes) /
           static_cast<std::int64_t>(buffer.limit());
}

bool DownloadTransfer::followSurge(Clock::time_point now, std::size_t length) {
    if (!buffer.surging()) {
        surgeSince_.reset();
        return false;
    }
    if (!surgeSince_) {
        surgeSince_ = now;
        surgeBytes_ = 0;
    }
    surgeBytes_ += length;
    const auto lasted = now - *surgeSince_;
    if (lasted < surgeGauge) {
        return true;
    }
    // Judged over a stretch longer than the pauses of a surge's coming (a round trip or two).
    if (playsFor(surgeBytes_) < 2 * lasted) {
        buffer.surgeEnded();
        surgeSince_.reset();
        return false;
    }
    surgeSince_ = now;
    surgeBytes_ = 0;
    return true;
}

std::size_t DownloadTransfer::pauseHolding(std::size_t length, bool given) {
    // Paused again while giving back, libcurl still holds the rest of what it held.
    if (!given) {
        heldBack_ = length;
    }
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
}

std::size_t DownloadTransfer::body(const char *data, std::size_t length) {
    const auto now = Clock::now();
    const bool given = heldBack_ > 0;
    if (!given) {
        lastData_ = now;
    }
    if (!demux) {
        if (untaken && answer.kind() == AnswerReader::Kind::Audio) {
            return pauseHolding(length, given);
        }
        heldBack_ -= std::min(heldBack_, length);
        const auto kind = answer.body(std::string_view(data, length), effectiveUrl());
        if (kind == AnswerReader::Kind::Failed) {
            return 0;
        }
        if (kind == AnswerReader::Kind::Audio && !untaken) {
            startAudio();
        }
        return length;
    }
    // The time first: asked while the next batch is not due, a full buffer would mark the writer
    // as waiting, and the reader would wake the thread for room it is not yet to take.
    if (now < readAgainAt_ || !buffer.hasRoom()) {
        return pauseHolding(length, given);
    }
    heldBack_ -= std::min(heldBack_, length);
    // Only data the socket gave since the batch began shows that the connection is alive.
    if (!given) {
        batchDue_ = false;
    }
    feedAudio(reinterpret_cast<const std::uint8_t *>(data), length);
    const bool surging = !given && followSurge(now, length);
    // A batch takes all that the socket holds, whatever the bitrate: it ends with a read that
    // did not fill libcurl's buffer (what libcurl gives back is no read). What queued up in an
    // outage is taken whole, whatever pauses there are in its coming.
    if (batchReads && !given && length < CURL_MAX_WRITE_SIZE && !splice.matching() && !surging) {
        buffer.batchIn(static_cast<double>(buffer.limit()) * 1000.0 /
                       static_cast<double>(bufferLength.count()));
        // The next read comes before half of what the buffer holds has played, however short a
        // buffer the stream was given.
        readAgainAt_ =
            now + std::min<Clock::duration>(readInterval, playsFor(buffer.buffered()) / 2);
    }
    return length;
}

} // namespace bass
