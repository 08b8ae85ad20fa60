#pragma once

#include "Bass.h"
#include "ByteBuffer.h"
#include "Config.h"
#include "Decoder.h"
#include "Download.h"
#include "Lock.h"
#include "SyncDispatcher.h"
#include "output/PcmOutlet.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bass {

struct StreamParams {
    std::uint32_t handle = 0;
    DownloadOptions download;
    unsigned prebufPercent = 0;
    unsigned bufferMs = 5000;
    int outputRate = 44100;
    DOWNLOADPROC *downloadProc = nullptr;
    void *downloadUser = nullptr;
    // How long the sound the device was last given waits there before it is heard.
    std::function<std::chrono::nanoseconds()> outputDelay;
};

// One internet stream: its download and decoder threads, buffers, tags and syncs.
class Stream final : private DownloadListener, private DecoderListener {
  public:
    Stream(StreamParams params, SyncDispatcher &syncs);
    ~Stream() override;
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    // Connects and waits until the audio format is identified (and the pre-buffer share is in).
    // Returns BASS_OK or the error code; bounded by the timeout of each connection attempt.
    int open();
    // Makes a waiting open() return BASS_ERROR_ABORTED at once.
    void abortOpen();
    // Ends the download and decoding, waits for a running callback; idempotent.
    void close();

    std::uint64_t filePosition(std::uint32_t mode) const;
    // Null when the stream has no such tag yet.
    const char *tags(std::uint32_t type) const;
    // BASS_SYNC_META or BASS_SYNC_DEV_FAIL.
    void addSync(std::uint32_t type, std::uint32_t sync, SYNCPROC *proc, void *user);
    // On the sync thread: the output has taken no sound for a while as the stream played (false),
    // or takes it again (true).
    void outputHeard(bool heard);
    // Decodes past the format, up to the output's first request, waiting at most `bound`.
    void decodeFirstPeriods(std::chrono::milliseconds bound) { decoder_.play(bound); }
    void startedPlaying();

    const std::shared_ptr<PcmOutlet> &outlet() const { return outlet_; }
    // True on this stream's own download or decoder thread.
    bool onOwnThread() const;

  private:
    void attemptStarted() override;
    void audioHeaders(const net::HeaderLines &headers) override;
    void audioData(std::span<const std::uint8_t> data) override;
    void metadata(std::string_view text, std::uint64_t position) override;
    void failed(int code) override;
    bool ended() override;
    void formatIdentified(std::int64_t bitRate) override;
    void decodeFailed(int code) override;
    void reached(const Reached &at) override;

    // On the sync thread, when the audio after its block is heard: the title is the stream's.
    void titleHeard(const std::string &text);

    void fail(int code);
    std::size_t bufferBytes(std::int64_t bitsPerSecond) const;

    struct Sync {
        std::uint32_t sync;
        SYNCPROC *proc;
        void *user;
    };
    enum class Phase { Connecting, Ready, Failed };

    static constexpr std::size_t keptMetaTexts = 65;
    // Each reconnection brings new headers; older lists stay readable for a while.
    static constexpr std::size_t keptHeaderLists = 65;

    const StreamParams params_;
    SyncDispatcher &syncs_;
    ByteBuffer buffer_;
    std::shared_ptr<PcmOutlet> outlet_;

    mutable Mutex mutex_;
    Condition changed_;
    Phase phase_ GUARDED_BY(mutex_) = Phase::Connecting;
    int failure_ GUARDED_BY(mutex_) = BASS_OK;
    bool aborted_ GUARDED_BY(mutex_) = false;
    bool closed_ GUARDED_BY(mutex_) = false;
    std::chrono::steady_clock::time_point deadline_ GUARDED_BY(mutex_);
    bool bitrateFromHeaders_ GUARDED_BY(mutex_) = false;
    std::deque<std::string> headerLists_ GUARDED_BY(mutex_);
    bool icy_ GUARDED_BY(mutex_) = false;
    // The titles heard, the latest last; BASS_TAG_META reads it.
    std::deque<std::string> metaTexts_ GUARDED_BY(mutex_);
    std::vector<Sync> metaSyncs_ GUARDED_BY(mutex_);
    std::vector<Sync> deviceSyncs_ GUARDED_BY(mutex_);
    // Its device syncs have been told that the output takes no sound.
    bool toldUnheard_ GUARDED_BY(mutex_) = false;
    // Titles come with the audio they announce, and are the stream's once it is heard: those
    // still on their way to the device, with the byte of the stream that they come before.
    struct TitleAhead {
        std::uint64_t position;
        std::string text;
    };
    std::deque<TitleAhead> titlesAhead_ GUARDED_BY(mutex_);
    std::string newestTitle_ GUARDED_BY(mutex_);
    // The first title's position still ahead, for the decoder to check without the lock.
    std::atomic<std::uint64_t> nextTitleAt_{UINT64_MAX};

    // Declared last: their threads use the members above.
    Decoder decoder_;
    Download download_;
};

} // namespace bass
