#pragma once

// The engine's mutex, its scoped lock and its condition: the standard ones, annotated for the
// thread-safety analysis (ThreadSafety.h), which cannot see the standard library's.

#include "ThreadSafety.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace bass {

class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

  private:
    friend class Condition;
    std::mutex mutex_;
};

// Holds `mutex` from its construction (or, with std::adopt_lock, takes over a lock the caller
// holds) to its destruction, and may let go of it and take it again meanwhile.
template <typename M> class SCOPED_CAPABILITY Lock {
  public:
    explicit Lock(M &mutex) ACQUIRE(mutex) : mutex_(&mutex) { mutex.lock(); }
    Lock(M &mutex, std::adopt_lock_t) REQUIRES(mutex) : mutex_(&mutex) {}
    ~Lock() RELEASE() {
        if (held_) {
            mutex_->unlock();
        }
    }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

    void lock() ACQUIRE() {
        mutex_->lock();
        held_ = true;
    }
    void unlock() RELEASE() {
        held_ = false;
        mutex_->unlock();
    }
    M *mutex() const { return mutex_; }

  private:
    M *const mutex_;
    bool held_ = true;
};

// std::condition_variable on a Lock<Mutex>. A predicate reads what the lock guards, so it is
// declared REQUIRES the mutex: `[this]() REQUIRES(mutex_) { return done_; }`.
class Condition {
  public:
    void notify_one() noexcept { condition_.notify_one(); }
    void notify_all() noexcept { condition_.notify_all(); }

    template <typename Predicate> void wait(Lock<Mutex> &lock, Predicate ready) {
        Lent lent(lock);
        condition_.wait(lent.lock, std::move(ready));
    }
    template <typename Rep, typename Period>
    std::cv_status wait_for(Lock<Mutex> &lock, std::chrono::duration<Rep, Period> timeout) {
        Lent lent(lock);
        return condition_.wait_for(lent.lock, timeout);
    }
    template <typename Rep, typename Period, typename Predicate>
    bool wait_for(Lock<Mutex> &lock, std::chrono::duration<Rep, Period> timeout, Predicate ready) {
        Lent lent(lock);
        return condition_.wait_for(lent.lock, timeout, std::move(ready));
    }
    template <typename Clock, typename Duration>
    std::cv_status wait_until(Lock<Mutex> &lock,
                              std::chrono::time_point<Clock, Duration> deadline) {
        Lent lent(lock);
        return condition_.wait_until(lent.lock, deadline);
    }
    template <typename Clock, typename Duration, typename Predicate>
    bool wait_until(Lock<Mutex> &lock, std::chrono::time_point<Clock, Duration> deadline,
                    Predicate ready) {
        Lent lent(lock);
        return condition_.wait_until(lent.lock, deadline, std::move(ready));
    }

  private:
    // The standard condition waits on a std::unique_lock: this one is lent the mutex that `lock`
    // holds and gives it back, held again, however the wait ends.
    struct Lent {
        explicit Lent(Lock<Mutex> &held) : lock(held.mutex()->mutex_, std::adopt_lock) {}
        ~Lent() { lock.release(); }
        Lent(const Lent &) = delete;
        Lent &operator=(const Lent &) = delete;
        std::unique_lock<std::mutex> lock;
    };

    std::condition_variable condition_;
};

} // namespace bass
