#include "SyncDispatcher.h"

#include "LastError.h"

#include <algorithm>

namespace bass {

namespace {
constexpr std::size_t maxBacklog = 64;
}

void SyncDispatcher::start() {
    std::lock_guard lock(mutex_);
    stop_ = false;
    queue_.clear();
    thread_ = std::thread([this] { run(); });
    threadId_ = thread_.get_id();
}

void SyncDispatcher::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        queue_.clear();
        thread = std::move(thread_);
    }
    changed_.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
}

void SyncDispatcher::post(const Event &event) {
    {
        std::lock_guard lock(mutex_);
        if (stop_) {
            return;
        }
        // A callback that is slow while a server floods changes must not make the queue grow
        // without bound: past a backlog, a sync already waiting is not queued again (it reads
        // the newest metadata when it runs).
        if (queue_.size() >= maxBacklog &&
            std::any_of(queue_.begin(), queue_.end(),
                        [&](const Event &e) { return e.sync == event.sync; })) {
            return;
        }
        queue_.push_back(event);
    }
    changed_.notify_all();
}

void SyncDispatcher::cancel(std::uint32_t channel) {
    std::unique_lock lock(mutex_);
    std::erase_if(queue_, [channel](const Event &e) { return e.channel == channel; });
    if (std::this_thread::get_id() == threadId_) {
        return;
    }
    changed_.wait(lock, [&] { return runningChannel_ != channel; });
}

void SyncDispatcher::run() noexcept {
    markEngineThread("bass-sync");
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (stop_) {
            return;
        }
        const Event event = queue_.front();
        queue_.pop_front();
        runningChannel_ = event.channel;
        lock.unlock();
        // A callback written in C++ may throw; it must not end the engine's thread.
        try {
            event.proc(event.sync, event.channel, 0, event.user);
        } catch (...) {
        }
        lock.lock();
        runningChannel_ = 0;
        changed_.notify_all();
    }
}

} // namespace bass
