#pragma once

#include "ByteBuffer.h"
#include "DownloadListener.h"
#include "HangUpWatch.h"
#include "SpareConnection.h"
#include "net/AddressMemory.h"
#include "net/AnswerReader.h"
#include "net/CurlHandles.h"
#include "net/HeaderLines.h"
#include "net/RequestAhead.h"
#include "net/StreamSplice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bass {

struct DownloadTransfer;
class WarmConnections;

struct DownloadOptions {
    std::string url;
    bool followPlaylist = false;
    std::chrono::milliseconds timeout{5000};
    std::optional<std::string> proxy;
    // The stream addresses playlists named, and the file that keeps them across runs (empty:
    // none); no memory is used when null.
    net::AddressMemory *addresses = nullptr;
    std::string addressFile;
    // Connections opened before the create, which its requests take; none when null.
    WarmConnections *warm = nullptr;
    // How long the byte buffer's limit plays.
    std::chrono::milliseconds bufferLength{5000};
};

// Fetches a stream's address with libcurl on its own thread: follows redirects and, when asked,
// one level of playlist, strips the in-stream metadata and fills the byte buffer, pausing the
// transfer while the buffer is full. When an established stream's connection ends, it connects
// again to the address that gave the audio, at once and then with growing pauses, until stopped;
// when it goes silent, a second connection is opened beside it and whichever brings the stream on
// first is kept. A new connection's audio is spliced onto the old one's (net/StreamSplice.h), so
// that a drop or a stall the buffer bridges is never heard. What an answer is,
// and which error code a failure gets, is the answer reader's to say, and what each transfer's
// callbacks do with it is DownloadTransfer's; this class keeps the handles, the loop and the
// timing. The stream address a playlist named last time is asked for beside the playlist; which
// request is kept, and when the playlist is followed as before, is net/RequestAhead.h's decision.
class Download {
  public:
    Download(DownloadOptions options, ByteBuffer &buffer, DownloadListener &listener);
    ~Download();
    Download(const Download &) = delete;
    Download &operator=(const Download &) = delete;

    void start();
    // Ends the transfer and joins the thread.
    void stop();
    // Wakes the transfer loop, e.g. because the buffer has room again.
    void wake();
    // The stream plays: from now on the socket may be read in batches.
    void batchReads() { batchReads_ = true; }

    bool onDownloadThread() const { return std::this_thread::get_id() == threadId_.load(); }

  private:
    using Transfer = DownloadTransfer;
    struct Outcome {
        int error = 0;
        bool audioStarted = false;
        std::vector<std::string> playlist; // the entries of a playlist answer
        std::string effectiveUrl;
        std::chrono::steady_clock::duration lasted{};
    };

    // The thread's entry: no exception leaves it.
    void run() noexcept;
    void transferAll();
    // With a spare, the transfer's connections go through it (SpareConnection.h). An entry of a
    // playlist is remembered for it once its audio starts.
    Outcome fetch(const std::string &url, bool allowPlaylist, SpareConnection *spare = nullptr,
                  bool entry = false);
    std::unique_ptr<Transfer> prepare(const std::string &url, bool allowPlaylist,
                                      SpareConnection *spare);
    Outcome finish(Transfer &transfer);
    Outcome followPlaylist(const Outcome &playlist, SpareConnection &spare);
    // The request for the remembered stream address, under way; null when there is none.
    std::unique_ptr<Transfer> sendAhead();
    // The request sent ahead when this entry goes on from it; else null, and it is closed when the
    // entry's own request replaces it.
    std::unique_ptr<Transfer> takeAhead(const std::string &address);
    // The transfer's audio has started: what was opened in case it would not is closed.
    void settle(Transfer &transfer);
    // Keeps the established stream coming until stopped.
    void reconnect(Outcome established);
    // The pause before the next connection, after one that ended with `outcome`, the last pause
    // having been `last`, the stream's audio having stopped coming `sinceAudio` ago.
    std::chrono::milliseconds nextPause(const Outcome &outcome, std::chrono::milliseconds last,
                                        std::chrono::steady_clock::duration sinceAudio) const;
    // While the transfer plays and has gone silent, a second connection to its address waits
    // beside it; true once that one brings the stream and should replace it.
    bool bridgeStall(Transfer &transfer, std::chrono::steady_clock::time_point now);
    // The connection opened beside a silent one, unless it has failed; else null.
    std::unique_ptr<Transfer> takeStandby();
    // Sleeps for the pause; false when stopped meanwhile.
    bool pause(std::chrono::milliseconds duration);
    void setOptions(Transfer &transfer, SpareConnection *spare);
    net::TransferEnd loop(Transfer &transfer);

    DownloadOptions options_;
    ByteBuffer &buffer_;
    DownloadListener &listener_;
    net::RequestAhead requestAhead_;
    net::MultiHandle multi_;
    // The connections of the request sent ahead, which outlive it.
    SpareConnection aheadConnections_;
    // Only the download thread touches these; declared after multi_, which they are attached to.
    std::unique_ptr<Transfer> ahead_;
    std::unique_ptr<Transfer> standby_;
    std::chrono::steady_clock::time_point standbyOpened_{};
    net::StreamSplice splice_;
    HangUpWatch hangUps_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> batchReads_{false};
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
};

} // namespace bass
