#include "SyncDispatcher.h"

#include "LastError.h"

#include <algorithm>

namespace bass {

namespace {
constexpr std::size_t maxBacklog = 64;
}

void SyncDispatcher::start() {
    Lock lock(mutex_);
    stop_ = false;
    queue_.clear();
    timed_.clear();
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
}

void SyncDispatcher::stop() {
    std::thread thread;
    {
        Lock lock(mutex_);
        stop_ = true;
        queue_.clear();
        timed_.clear();
        thread = std::move(thread_);
    }
    changed_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

void SyncDispatcher::post(const Event &event) {
    {
        Lock lock(mutex_);
        if (stop_) {
            return;
        }
        // A callback that is slow while a server floods changes must not make the queue grow
        // without bound: past a backlog, a sync already waiting is not queued again (it reads
        // the newest metadata when it runs).
        if (queue_.size() >= maxBacklog &&
            std::any_of(queue_.begin(), queue_.end(), [&](const Event &e) {
                return e.sync == event.sync && e.data == event.data;
            })) {
            return;
        }
        queue_.push_back(event);
    }
    changed_.notify_all();
}

void SyncDispatcher::postAt(std::uint32_t channel, std::chrono::steady_clock::time_point due,
                            std::function<void()> task) {
    {
        Lock lock(mutex_);
        if (stop_) {
            return;
        }
        const auto at = std::upper_bound(timed_.begin(), timed_.end(), due,
                                         [](auto time, const Timed &t) { return time < t.due; });
        timed_.insert(at, Timed{due, channel, std::move(task)});
    }
    changed_.notify_all();
}

void SyncDispatcher::cancel(std::uint32_t channel) {
    Lock lock(mutex_);
    std::erase_if(queue_, [channel](const Event &e) { return e.channel == channel; });
    std::erase_if(timed_, [channel](const Timed &t) { return t.channel == channel; });
    if (std::this_thread::get_id() == threadId_) {
        return;
    }
    changed_.wait(lock, [&]() REQUIRES(mutex_) { return runningChannel_ != channel; });
}

void SyncDispatcher::run() noexcept {
    markEngineThread("bass-sync");
    Lock lock(mutex_);
    for (;;) {
        const auto ready = [this]() REQUIRES(mutex_) {
            return stop_ || !queue_.empty() ||
                   (!timed_.empty() && timed_.front().due <= std::chrono::steady_clock::now());
        };
        if (timed_.empty()) {
            // Back to the top as soon as there is a time to wait for.
            changed_.wait(lock, [this]() REQUIRES(mutex_) {
                return stop_ || !queue_.empty() || !timed_.empty();
            });
        } else {
            // A copy: a task posted meanwhile may move the vector's elements. One posted for
            // sooner sends the thread back to the top, to wait for it instead.
            const auto due = timed_.front().due;
            changed_.wait_until(lock, due, [&]() REQUIRES(mutex_) {
                return ready() || (!timed_.empty() && timed_.front().due < due);
            });
        }
        if (stop_) {
            return;
        }
        if (queue_.empty()) {
            if (timed_.empty() || timed_.front().due > std::chrono::steady_clock::now()) {
                continue;
            }
            Timed timed = std::move(timed_.front());
            timed_.erase(timed_.begin());
            runningChannel_ = timed.channel;
            lock.unlock();
            try {
                timed.task();
            } catch (...) {
            }
            timed = {};
            lock.lock();
            runningChannel_ = 0;
            changed_.notify_all();
            continue;
        }
        const Event event = queue_.front();
        queue_.pop_front();
        runningChannel_ = event.channel;
        lock.unlock();
        // A callback written in C++ may throw; it must not end the engine's thread.
        try {
            event.proc(event.sync, event.channel, event.data, event.user);
        } catch (...) {
        }
        lock.lock();
        runningChannel_ = 0;
        changed_.notify_all();
    }
}

} // namespace bass
