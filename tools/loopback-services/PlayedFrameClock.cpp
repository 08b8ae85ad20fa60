#include "PlayedFrameClock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace loopback {

namespace {
// How often the thread looks for its stop between writes.
constexpr int stopPollMs = 50;
// The bounds a frame is placed by: long enough that the line's slope is exact to a few parts in
// a hundred thousand, short enough that a change of the sink's rate (a client comes or goes)
// bends it only near the change.
constexpr double aroundSeconds = 4;

struct Point {
    double frame;
    double seconds;
};

// Twice the signed area of the triangle o, a, b: positive when o → a → b turns left.
double turn(const Point &o, const Point &a, const Point &b) {
    return (a.frame - o.frame) * (b.seconds - o.seconds) -
           (a.seconds - o.seconds) * (b.frame - o.frame);
}
} // namespace

PlayedFrameClock::PlayedFrameClock(std::string path, std::uintmax_t headerBytes, int frameBytes,
                                   int rate)
    : path_(std::move(path)), headerBytes_(headerBytes), frameBytes_(frameBytes), rate_(rate),
      inotify_(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (inotify_ >= 0 && inotify_add_watch(inotify_, path_.c_str(), IN_MODIFY) >= 0) {
        thread_ = std::thread([this] { watch(); });
    }
}

PlayedFrameClock::~PlayedFrameClock() {
    stop();
}

void PlayedFrameClock::stop() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (inotify_ >= 0) {
        close(inotify_);
        inotify_ = -1;
    }
}

std::optional<PlayedFrameClock::Clock::time_point>
PlayedFrameClock::playedAt(double seconds) const {
    std::vector<Seen> seen;
    {
        std::lock_guard lock(mutex_);
        seen = seen_;
    }
    if (seen.empty()) {
        return std::nullopt;
    }
    const double frame = seconds * rate_;
    const Clock::time_point origin = seen.front().at;
    // The lower hull of the bounds around the frame, in order of frames; the nearest bound when
    // none is near.
    std::vector<Point> hull;
    const auto pointOf = [origin](const Seen &s) {
        return Point{static_cast<double>(s.frames),
                     std::chrono::duration<double>(s.at - origin).count()};
    };
    for (const Seen &s : seen) {
        const Point p = pointOf(s);
        if (std::abs(p.frame - frame) > aroundSeconds * rate_) {
            continue;
        }
        while (hull.size() >= 2 && turn(hull[hull.size() - 2], hull.back(), p) <= 0) {
            hull.pop_back();
        }
        hull.push_back(p);
    }
    if (hull.empty()) {
        hull.push_back(pointOf(*std::ranges::min_element(seen, {}, [frame](const Seen &s) {
            return std::abs(static_cast<double>(s.frames) - frame);
        })));
    }
    // The edge across the frame, or the nearest one; a lone bound at the nominal rate.
    Point a = hull.front();
    Point b{a.frame + rate_, a.seconds + 1};
    for (std::size_t i = 1; i < hull.size(); ++i) {
        a = hull[i - 1];
        b = hull[i];
        if (b.frame >= frame) {
            break;
        }
    }
    const double at = a.seconds + (frame - a.frame) * (b.seconds - a.seconds) / (b.frame - a.frame);
    return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
}

void PlayedFrameClock::watch() {
    // What the file held before the watch began counts too.
    sample();
    std::array<char, 4096> events{};
    while (!stop_) {
        pollfd ready{inotify_, POLLIN, 0};
        if (poll(&ready, 1, stopPollMs) <= 0) {
            continue;
        }
        while (read(inotify_, events.data(), events.size()) > 0) {
        }
        sample();
    }
}

void PlayedFrameClock::sample() {
    const auto now = Clock::now();
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(path_, code);
    if (code || size <= headerBytes_) {
        return;
    }
    const auto frames = static_cast<std::int64_t>((size - headerBytes_) / frameBytes_);
    std::lock_guard lock(mutex_);
    if (seen_.empty() || frames > seen_.back().frames) {
        seen_.push_back({frames, now});
    }
}

} // namespace loopback
