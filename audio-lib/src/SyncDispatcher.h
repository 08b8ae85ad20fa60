#pragma once

#include "Bass.h"
#include "Lock.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

namespace bass {

// The engine's sync thread: runs sync callbacks one at a time, in the order the events came,
// with no engine lock held.
class SyncDispatcher {
  public:
    struct Event {
        std::uint32_t sync;
        std::uint32_t channel;
        SYNCPROC *proc;
        void *user;
        std::uint32_t data = 0;
    };

    void start();
    // Drops queued events, waits for a running callback to return, ends the thread.
    void stop();

    void post(const Event &event);
    // Runs `task` on the sync thread once `due` has come, in the order of the times, as a
    // callback of `channel` that cancel() drops; a thread waiting for nothing else sleeps until
    // then, so a task costs one wake-up.
    void postAt(std::uint32_t channel, std::chrono::steady_clock::time_point due,
                std::function<void()> task);
    // Drops the channel's queued events and waits for its running callback to return, unless
    // called from that callback.
    void cancel(std::uint32_t channel);

  private:
    // The thread's entry: no exception leaves it.
    void run() noexcept;

    mutable Mutex mutex_;
    Condition changed_;
    struct Timed {
        std::chrono::steady_clock::time_point due;
        std::uint32_t channel;
        std::function<void()> task;
    };

    std::deque<Event> queue_ GUARDED_BY(mutex_);
    // Sorted by time.
    std::vector<Timed> timed_ GUARDED_BY(mutex_);
    std::uint32_t runningChannel_ GUARDED_BY(mutex_) = 0;
    bool stop_ GUARDED_BY(mutex_) = false;
    std::thread thread_ GUARDED_BY(mutex_);
    std::thread::id threadId_ GUARDED_BY(mutex_);
};

} // namespace bass
