#pragma once

// The lock and condition of the hand-offs between the engine's threads (the download buffer, the
// decoded-audio ring, the device's thread), on Windows: the system's SRWLOCK and
// CONDITION_VARIABLE. winpthreads builds std::mutex and std::condition_variable on events and
// semaphores, and under Wine each wait on or signal of one is a call to the Wine server, which
// costs the calling thread a wake-up (a notify too), while Wine runs these without the server.
// Elsewhere they are the engine's own (posix/HandOffLock.h). Held with Lock (Lock.h) or
// std::unique_lock.

#include "Lock.h"

#include <chrono>
#include <condition_variable>

namespace bass {

class CAPABILITY("mutex") HandOffMutex {
  public:
    HandOffMutex() = default;
    HandOffMutex(const HandOffMutex &) = delete;
    HandOffMutex &operator=(const HandOffMutex &) = delete;

    void lock() ACQUIRE();
    bool try_lock() TRY_ACQUIRE(true);
    void unlock() RELEASE();

  private:
    friend class HandOffCondition;
    // An SRWLOCK, which is one pointer, zero when free (HandOffLock.cpp keeps <windows.h> out of
    // the engine's headers).
    void *state_ = nullptr;
};

// Waits with a Lock<HandOffMutex> or a std::unique_lock<HandOffMutex> held.
class HandOffCondition {
  public:
    HandOffCondition() = default;
    HandOffCondition(const HandOffCondition &) = delete;
    HandOffCondition &operator=(const HandOffCondition &) = delete;

    void notify_one();
    void notify_all();

    template <typename Held, typename Rep, typename Period>
    std::cv_status wait_for(Held &lock, std::chrono::duration<Rep, Period> timeout) {
        return sleep(*lock.mutex(), std::chrono::ceil<std::chrono::milliseconds>(timeout))
                   ? std::cv_status::no_timeout
                   : std::cv_status::timeout;
    }

    template <typename Held, typename Clock, typename Duration, typename Predicate>
    bool wait_until(Held &lock, std::chrono::time_point<Clock, Duration> deadline,
                    Predicate ready) {
        while (!ready()) {
            const auto left = deadline - Clock::now();
            if (left <= left.zero()) {
                return ready();
            }
            wait_for(lock, left);
        }
        return true;
    }

    template <typename Held, typename Rep, typename Period, typename Predicate>
    bool wait_for(Held &lock, std::chrono::duration<Rep, Period> timeout, Predicate ready) {
        return wait_until(lock, std::chrono::steady_clock::now() + timeout, std::move(ready));
    }

  private:
    // With `mutex` held; false when the timeout passed first.
    bool sleep(HandOffMutex &mutex, std::chrono::milliseconds timeout);

    // A CONDITION_VARIABLE, one pointer, zero when new.
    void *state_ = nullptr;
};

} // namespace bass
