#pragma once

#include "Bass.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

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
    };

    void start();
    // Drops queued events, waits for a running callback to return, ends the thread.
    void stop();

    void post(const Event &event);
    // Drops the channel's queued events and waits for its running callback to return, unless
    // called from that callback.
    void cancel(std::uint32_t channel);

  private:
    // The thread's entry: no exception leaves it.
    void run() noexcept;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> queue_;
    std::uint32_t runningChannel_ = 0;
    bool stop_ = false;
    std::thread thread_;
    std::thread::id threadId_;
};

} // namespace bass
