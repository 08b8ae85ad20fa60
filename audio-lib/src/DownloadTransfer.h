#pragma once

#include "ByteBuffer.h"
#include "net/AnswerReader.h"
#include "net/CurlHandles.h"
#include "net/IcyDemux.h"
#include "net/StreamSplice.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bass {

class DownloadListener;
class SpareConnection;

// The state of one HTTP transfer of a download, seen by libcurl's callbacks on the download
// thread: the answer as it is read and, once it is audio, its data into the buffer, the metadata
// stripped, paused while the buffer is full or between batches. The download's loop drives it.
struct DownloadTransfer {
    using Clock = std::chrono::steady_clock;

    DownloadTransfer(ByteBuffer &buffer, net::StreamSplice &splice, DownloadListener &listener,
                     const std::atomic<bool> &batchReads, std::chrono::milliseconds bufferLength,
                     bool allowPlaylist, std::string address);

    // The request sent ahead becomes the stream's: the listener gets what its answer has brought.
    void take();
    // The address that gave the answer, after redirects.
    std::string_view effectiveUrl() const;
    // The answer has just been found to be audio: the stream learns its headers and gets the
    // body read so far.
    void startAudio();

    // libcurl's callbacks, with the transfer as their data.
    static std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *user);
    static std::size_t onBody(char *data, std::size_t size, std::size_t count, void *user);
    // libcurl's socket-options callback: the socket is the transfer's connection from now on; a
    // spare's or warm connection's hand-over is the spare's to tell.
    static int onSocket(void *user, curl_socket_t socket, curlsocktype purpose);

    ByteBuffer &buffer;
    // Where the audio goes, on its way into the buffer.
    net::StreamSplice &splice;
    DownloadListener &listener;
    // The stream plays: the socket may be read in batches.
    const std::atomic<bool> &batchReads;
    // How long the buffer's limit plays.
    const std::chrono::milliseconds bufferLength;
    net::AnswerReader answer;
    std::string url;
    net::EasyHandle handle;
    CURL *easy;
    // Declared after the handle: detached before it is cleaned up.
    std::optional<net::Attached> attached;
    std::optional<net::TransferEnd> end;
    // The connection's socket, once libcurl has one; and the spare connection it may be handed.
    curl_socket_t socket = CURL_SOCKET_BAD;
    SpareConnection *spare = nullptr;
    // A playlist's entry, remembered for the playlist once its audio starts.
    bool entry = false;
    // Sent ahead and not taken yet: the listener hears nothing of it, and once its answer is
    // known to be audio the rest waits in the socket.
    bool untaken = false;
    bool settled = false;
    std::optional<net::IcyDemux> demux; // once the answer is audio
    Clock::time_point started = Clock::now();
    Clock::time_point audioFrom; // when the answer was found to be audio

    // The pace of reading, for the download's loop. Between batches the socket is left alone
    // until the next is due; resumeIfDue reads it again once that time has come and the buffer
    // has room, restUntilDue stops reading once a batch is in.
    void resumeIfDue(Clock::time_point now);
    void restUntilDue(Clock::time_point now);
    // While resting, when the next batch is due.
    std::optional<Clock::time_point> restingUntil(Clock::time_point now) const;
    // The next batch is due now (the connection has ended: what it holds is read to its end).
    void restEnds(Clock::time_point now) { readAgainAt_ = now; }
    // How long the socket has given nothing while read; nothing while resting.
    Clock::duration silentFor(Clock::time_point now) const;
    // Read and silent for longer than a live stream ever is (Download::bridgeStall).
    bool stalled(Clock::time_point now) const;
    bool gaveDataSince(Clock::time_point since) const { return lastData_ > since; }

  private:
    bool paused_ = false;
    // The socket was just read again for a batch: it should hold data at once.
    bool batchDue_ = false;
    // When the socket last gave data: what libcurl gives back after a pause it held from before.
    Clock::time_point lastData_ = started;
    Clock::time_point readAgainAt_; // while throttled, the next time to take data
    // Bytes that libcurl holds from a call paused and gives again once reading resumes.
    std::size_t heldBack_ = 0;

    // While the buffer takes a surge (ByteBuffer::surging), when the stretch it is judged
    // over began and what it has brought.
    std::optional<Clock::time_point> surgeSince_;
    std::size_t surgeBytes_ = 0;

    std::size_t pauseHolding(std::size_t length, bool given);
    // How long `bytes` of the stream play, at the buffer's limit for its length.
    std::chrono::milliseconds playsFor(std::size_t bytes) const;
    // A read of `length` bytes: true while it belongs to a surge.
    bool followSurge(Clock::time_point now, std::size_t length);
    void feedAudio(const std::uint8_t *data, std::size_t size);
    std::size_t header(std::string_view line);
    std::size_t body(const char *data, std::size_t length);
};

} // namespace bass
