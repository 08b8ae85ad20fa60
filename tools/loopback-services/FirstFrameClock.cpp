/*
 * Follows a growing file through inotify on a thread of its own and turns its size into the latest
 * moment its first frame can have been played. The constructor starts the thread only once the
 * watch is set, so without one firstFrameAt() stays empty. The mutex guards the bound between
 * sample() and readers.
 */
#include "FirstFrameClock.h"

#include <array>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace loopback {

namespace {
// How often the thread looks for its stop between writes.
constexpr int stopPollMs = 50;
} // namespace

FirstFrameClock::FirstFrameClock(std::string path, std::uintmax_t headerBytes, int frameBytes,
                                 int rate)
    : path_(std::move(path)), headerBytes_(headerBytes), frameBytes_(frameBytes), rate_(rate),
      inotify_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (inotify_ >= 0 && inotify_add_watch(inotify_, path_.c_str(), IN_MODIFY) >= 0) {
        thread_ = std::thread([this] { watch(); });
    }
}

FirstFrameClock::~FirstFrameClock() {
    // The thread polls inotify_, so it is joined before the descriptor is closed.
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (inotify_ >= 0) {
        close(inotify_);
    }
}

std::optional<FirstFrameClock::Clock::time_point> FirstFrameClock::firstFrameAt() const {
    std::lock_guard lock(mutex_);
    return firstFrameAt_;
}

void FirstFrameClock::watch() {
    // What the file held before the watch began counts too.
    sample();
    std::array<char, 4096> events{};
    while (!stop_) {
        pollfd ready{inotify_, POLLIN, 0};
        if (poll(&ready, 1, stopPollMs) <= 0) {
            continue;
        }
        // Empties the queue until the non-blocking read fails, so a run of writes costs one
        // sample.
        while (read(inotify_, events.data(), events.size()) > 0) {
        }
        sample();
    }
}

void FirstFrameClock::sample() {
    const auto now = Clock::now();
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(path_, code);
    if (code || size <= headerBytes_) {
        return;
    }
    // With a 44-byte header, 4-byte frames and rate 44100, 88244 bytes hold 22050 frames: the
    // bound is 0.5 s ago.
    const auto frames = static_cast<std::int64_t>((size - headerBytes_) / frameBytes_);
    const auto bound =
        now - std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double>(static_cast<double>(frames) / rate_));
    std::lock_guard lock(mutex_);
    if (!firstFrameAt_ || bound < *firstFrameAt_) {
        firstFrameAt_ = bound;
    }
}

} // namespace loopback
