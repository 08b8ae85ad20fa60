#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace loopback {

// When the sink played the first frame of a recording that is being written to a WAV file. The
// sink plays in real time, so each time the file is seen to hold n frames, the first was played
// no later than n frames' time before: the least of those bounds, taken at each write the file
// gets, is within a write's hand-over of the truth.
class FirstFrameClock {
  public:
    using Clock = std::chrono::steady_clock;

    FirstFrameClock(std::string path, std::uintmax_t headerBytes, int frameBytes, int rate);
    ~FirstFrameClock();
    FirstFrameClock(const FirstFrameClock &) = delete;
    FirstFrameClock &operator=(const FirstFrameClock &) = delete;

    // The bound so far; none before the first frame is written.
    std::optional<Clock::time_point> firstFrameAt() const;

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
    std::optional<Clock::time_point> firstFrameAt_;
    std::thread thread_;
};

} // namespace loopback
