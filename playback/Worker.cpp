#include "Worker.h"

#include "Bass.h"
#include "Info.h"
#include "Setup.h"
#include "Title.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace playback {

const char *const urls[2] = {"http://" DIZOD_STREAM_HOST ":2012/listen.pls",
                             "http://" DIZOD_STREAM_HOST ":2014/listen.pls"};

std::atomic<std::uint32_t> chan{0};
std::atomic<std::uintptr_t> cthread{0};

namespace {

using namespace std::chrono_literals;

// One worker thread at a time operates on chan. A start while it runs cancels its run and leaves
// the address in pending; the thread takes it up once the cancelled run has ended, so the window
// never waits and the newest click wins.
struct Control {
    std::mutex mutex;
    std::condition_variable changed; // a cancel, or the worker's end
    std::thread thread;
    bool running = false;
    bool cancelled = false;
    const char *pending = nullptr;
};

Control control;

// Only a worker's own reports are subject to its cancellation; MetaSync's always go out.
thread_local bool onWorker = false;

bool Cancelled() {
    if (!onWorker)
        return false;
    std::lock_guard lock(control.mutex);
    return control.cancelled;
}

// Waits before the next buffering poll; true when the run has been cancelled meanwhile.
bool PauseCancelled() {
    std::unique_lock lock(control.mutex);
    return control.changed.wait_for(lock, 20ms, [] { return onWorker && control.cancelled; });
}

// A cancelled run leaves no stream behind; it never played.
void Discard() {
    BASS_StreamFree(chan);
    chan = 0;
}

void WorkerThread(const char *url) {
    onWorker = true;
    for (;;) {
        OpenURL(url);
        std::lock_guard lock(control.mutex);
        control.cancelled = false;
        // The worker's last step, unless a newer start is waiting for this thread.
        if (control.pending == nullptr) {
            control.running = false;
            cthread = 0;
            control.changed.notify_all();
            return;
        }
        url = std::exchange(control.pending, nullptr);
    }
}

bool StartsWith(const char *line, std::string_view prefix) {
    return std::strncmp(line, prefix.data(), prefix.size()) == 0;
}

} // namespace

void Send(int code, std::intptr_t value) {
    if (!Cancelled())
        win->send(code, value);
}

void StartWorker(const char *url) {
    std::unique_lock lock(control.mutex);
    if (control.running) {
        control.cancelled = true;
        control.pending = url;
        lock.unlock();
        control.changed.notify_all();
        BASS_StreamAbortCreate();
        return;
    }
    // A thread that is no longer running has finished its last step; only its return is left.
    if (control.thread.joinable())
        control.thread.join();
    try {
        control.thread = std::thread(WorkerThread, url);
    } catch (const std::system_error &) {
        return;
    }
    control.running = true;
    cthread = std::uintptr_t(control.thread.native_handle());
}

void StopWorker() {
    std::unique_lock lock(control.mutex);
    control.pending = nullptr;
    if (control.running)
        control.cancelled = true;
    control.changed.notify_all();
    while (control.running) {
        // A connection attempt that began just after an abort goes on, so abort until the run ends.
        lock.unlock();
        BASS_StreamAbortCreate();
        lock.lock();
        control.changed.wait_for(lock, 20ms, [] { return !control.running; });
    }
    std::thread ended = std::move(control.thread);
    lock.unlock();
    if (ended.joinable())
        ended.join();
}

void OpenURL(const char *url) {
    // The audio that was playing stops here.
    BASS_StreamFree(chan);
    std::uint32_t Progress = 0;
    Send(INFO_CONNECTING, 0);
    // Only this thread waits for the connection; a newer start aborts it.
    chan = BASS_StreamCreateURL(url, 0, BASS_STREAM_STATUS, StatusProc, nullptr);
    if (chan == 0) {
        Send(INFO_FAILED, BASS_ErrorGetCode());
        return;
    }
    if (Cancelled())
        return Discard();
    for (;;) {
        const auto Len =
            static_cast<std::uint32_t>(BASS_StreamGetFilePosition(chan, BASS_FILEPOS_END));
        // All ones is the failure marker; 0 would leave no share to compute.
        if (Len == DW_ERROR || Len == 0)
            break;
        const auto download =
            static_cast<std::int64_t>(BASS_StreamGetFilePosition(chan, BASS_FILEPOS_DOWNLOAD));
        const auto current =
            static_cast<std::int64_t>(BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT));
        Progress = static_cast<std::uint32_t>((download - current) * 100 / std::int64_t{Len});
        // Signed, so a read position ahead of the download shows as a negative share.
        Send(INFO_BUFFERING, static_cast<std::int32_t>(Progress));
        // Unsigned: a negative share ends the polls too.
        if (Progress > 75)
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
    BASS_ChannelPlay(chan, 0);
}

void StatusProc(const void *, std::uint32_t, void *) {}

void ReportHeaderLines(const char *lines) {
    constexpr std::string_view name = "icy-name:";
    constexpr std::string_view bitrate = "icy-br:";
    for (const char *icy = lines; *icy != '\0'; icy += std::strlen(icy) + 1) {
        if (StartsWith(icy, name)) {
            Send(INFO_STATION_NAME, reinterpret_cast<std::intptr_t>(icy + name.size()));
        } else if (StartsWith(icy, bitrate)) {
            const std::string text = "bitrate: " + std::string(icy + bitrate.size());
            Send(INFO_BITRATE, reinterpret_cast<std::intptr_t>(text.c_str()));
        }
    }
}

} // namespace playback
