#include "Worker.h"

#include "Bass.h"
#include "Buffering.h"
#include "EngineLifetime.h"
#include "Info.h"
#include "SoundReport.h"
#include "StationHeaders.h"
#include "TitleReport.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace playback {

std::atomic<std::uint32_t> chan{0};
std::atomic<std::uintptr_t> cthread{0};

namespace {

using namespace std::chrono_literals;

// Each start runs on a thread of its own and cancels every older run. A run waits for the
// network outside its turn on chan, so the newest start never waits for an older connection
// attempt: that one is aborted, or its stream is freed when it comes back. Only one run at a time
// holds the turn, and a cancelled one gives it up within a poll, so runs never work on chan
// together and their reports to the window never interleave.
struct Run {
    std::uint64_t generation;
    std::thread thread;
    bool finished = false;
};

struct Control {
    std::mutex mutex;
    std::condition_variable changed; // a start, a cancel, a turn given up or a run's end
    std::uint64_t newest = 0;        // the generation of the newest start; older ones are cancelled
    bool chanTaken = false;
    std::list<Run> runs; // not yet joined
};

Control control;

// 0 on threads that are no worker: MetaSync's reports always go out.
thread_local std::uint64_t runGeneration = 0;

// With control.mutex held.
bool CancelledLocked() {
    return runGeneration != 0 && runGeneration != control.newest;
}

bool Cancelled() {
    std::lock_guard lock(control.mutex);
    return CancelledLocked();
}

bool AnyRunLocked() {
    for (const Run &run : control.runs)
        if (!run.finished)
            return true;
    return false;
}

// The run's hold on chan, granted only while the run is the newest.
class ChanTurn {
  public:
    ChanTurn() {
        std::unique_lock lock(control.mutex);
        control.changed.wait(lock, [] { return !control.chanTaken || CancelledLocked(); });
        held_ = !CancelledLocked();
        control.chanTaken = control.chanTaken || held_;
    }
    ~ChanTurn() {
        if (!held_)
            return;
        {
            std::lock_guard lock(control.mutex);
            control.chanTaken = false;
        }
        control.changed.notify_all();
    }
    ChanTurn(const ChanTurn &) = delete;
    ChanTurn &operator=(const ChanTurn &) = delete;

    explicit operator bool() const { return held_; }

  private:
    bool held_ = false;
};

// Waits before the next buffering poll; true when the run has been cancelled meanwhile.
bool PauseCancelled() {
    std::unique_lock lock(control.mutex);
    return control.changed.wait_for(lock, BufferingPollInterval, [] { return CancelledLocked(); });
}

// A cancelled run leaves no stream behind; it never played.
void Discard() {
    BASS_StreamFree(chan);
    chan = 0;
}

// A stop: the audio that was playing stops, nothing else is reported.
void FreeChan() {
    if (ChanTurn turn{})
        Discard();
}

void WorkerThread(const char *url, std::uint64_t generation) {
    runGeneration = generation;
    if (url != nullptr)
        OpenURL(url);
    else
        FreeChan();
    std::lock_guard lock(control.mutex);
    for (Run &run : control.runs)
        if (run.generation == generation)
            run.finished = true;
    // The worker's last step.
    if (!AnyRunLocked())
        cthread = 0;
    control.changed.notify_all();
}

// Joins the threads of finished runs; each has only its return left.
void JoinFinishedLocked() {
    control.runs.remove_if([](Run &run) {
        if (run.finished)
            run.thread.join();
        return run.finished;
    });
}

} // namespace

void Send(int code, std::intptr_t value) {
    if (!Cancelled())
        win->send(code, value);
}

void StartWorker(const char *url) {
    std::unique_lock lock(control.mutex);
    JoinFinishedLocked();
    const bool older = AnyRunLocked();
    const std::uint64_t generation = ++control.newest;
    lock.unlock();
    control.changed.notify_all();
    // Before the new run exists, so that only the older runs' attempts are aborted.
    if (older)
        BASS_StreamAbortCreate();
    lock.lock();
    try {
        control.runs.push_back({generation, std::thread(WorkerThread, url, generation)});
    } catch (const std::system_error &) {
        return;
    }
    cthread = std::uintptr_t(control.runs.back().thread.native_handle());
}

void StopStream() {
    StartWorker(nullptr);
}

void StopWorker() {
    std::unique_lock lock(control.mutex);
    ++control.newest;
    control.changed.notify_all();
    while (AnyRunLocked()) {
        // An attempt that began just after an abort goes on, so abort until every run has ended.
        lock.unlock();
        BASS_StreamAbortCreate();
        lock.lock();
        control.changed.wait_for(lock, 20ms, [] { return !AnyRunLocked(); });
    }
    JoinFinishedLocked();
}

void OpenURL(const char *url) {
    {
        ChanTurn turn;
        if (!turn)
            return;
        // The audio that was playing stops here.
        Discard();
        Send(INFO_CONNECTING, 0);
    }
    const std::uint32_t stream =
        BASS_StreamCreateURL(url, 0, BASS_STREAM_STATUS, StatusProc, nullptr);
    const int error = BASS_ErrorGetCode();
    ChanTurn turn;
    if (!turn) {
        // A newer start has gone ahead meanwhile; this attempt's stream never plays.
        BASS_StreamFree(stream);
        return;
    }
    if (stream == 0) {
        Send(INFO_FAILED, error);
        return;
    }
    chan = stream;
    while (const auto Progress = BufferedPercent(chan)) {
        // Signed, so a read position ahead of the download shows as a negative share.
        Send(INFO_BUFFERING, static_cast<std::int32_t>(*Progress));
        if (BufferedEnough(*Progress))
            break;
        if (PauseCancelled())
            return Discard();
    }
    // An ICY answer's header lines, else an HTTP answer's.
    const char *icy = BASS_ChannelGetTags(chan, BASS_TAG_ICY);
    if (icy == nullptr)
        icy = BASS_ChannelGetTags(chan, BASS_TAG_HTTP);
    if (icy != nullptr)
        ReportHeaderLines(icy);
    DoMeta();
    if (Cancelled())
        return Discard();
    BASS_ChannelSetSync(chan, BASS_SYNC_META, 0, MetaSync, nullptr);
    BASS_ChannelSetSync(chan, BASS_SYNC_DEV_FAIL, 0, SoundSync, nullptr);
    // A device that cannot start is a failure to play, not a silence reported as playing.
    if (!BASS_ChannelPlay(chan, 0)) {
        const int playError = BASS_ErrorGetCode();
        Discard();
        Send(INFO_FAILED, playError);
        return;
    }
    Send(INFO_PLAYING, 0);
}

void StatusProc(const void *, std::uint32_t, void *) {}

} // namespace playback
