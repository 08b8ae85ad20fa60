#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

// When the sink played each frame of a recording that is being written to a WAV file. Each time
// the file is seen to hold n frames, its n-th frame was played no later than then. A sink plays
// at a steady rate, though not always at its nominal one: PulseAudio's null sink adds each
// block's length to its clock in whole microseconds, so that in blocks of half a millisecond it
// plays 0.17 % fast, 50 ms in half a minute. So a frame is placed on the line under the bounds
// around it that touches them where the frame is (an edge of their lower convex hull), not at the
// nominal rate from the first: within a write's hand-over of the truth.
class PlayedFrameClock {
  public:
    using Clock = std::chrono::steady_clock;

    PlayedFrameClock(std::string path, std::uintmax_t headerBytes, int frameBytes, int rate);
    ~PlayedFrameClock();
    PlayedFrameClock(const PlayedFrameClock &) = delete;
    PlayedFrameClock &operator=(const PlayedFrameClock &) = delete;

    // Ends the watch; what it has seen stays.
    void stop();
    // When the sink played the frame `seconds` into the recording at the nominal rate; none
    // before the first frame is written.
    std::optional<Clock::time_point> playedAt(double seconds) const;

  private:
    void watch();
    void sample();

    const std::string path_;
    const std::uintmax_t headerBytes_;
    const int frameBytes_;
    const int rate_;
    int inotify_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    // The frames the file held and when it was first seen to hold them, the frames growing.
    struct Seen {
        std::int64_t frames;
        Clock::time_point at;
    };
    std::vector<Seen> seen_;
    std::thread thread_;
};

} // namespace loopback
