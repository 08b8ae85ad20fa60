#include "SyncDispatcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

using bass::SyncDispatcher;

// What the callbacks saw, and a gate that holds them until opened.
struct Calls {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> syncs;
    bool open = true;
    int running = 0;

    static void record(std::uint32_t sync, std::uint32_t, std::uint32_t, void *user) {
        auto &self = *static_cast<Calls *>(user);
        std::unique_lock lock(self.mutex);
        ++self.running;
        self.changed.notify_all();
        self.changed.wait(lock, [&self] { return self.open; });
        self.syncs.push_back(sync);
        --self.running;
        self.changed.notify_all();
    }

    void setOpen(bool value) {
        std::lock_guard lock(mutex);
        open = value;
        changed.notify_all();
    }
    void waitUntilRunning() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return running > 0; });
    }
    void waitForCalls(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return syncs.size() >= count; });
    }
    // Makes `call` on another thread while a callback is held, then lets the callback go: the
    // callbacks still running when `call` returned.
    template <typename Call> int runningAfter(Call call) {
        auto result = std::async(std::launch::async, [&] {
            call();
            std::lock_guard lock(mutex);
            return running;
        });
        setOpen(true);
        return result.get();
    }
    std::vector<std::uint32_t> seen() {
        std::lock_guard lock(mutex);
        return syncs;
    }
};

class SyncThread : public ::testing::Test {
  protected:
    void SetUp() override { dispatcher_.start(); }
    void TearDown() override { dispatcher_.stop(); }

    void post(std::uint32_t sync, std::uint32_t channel, SYNCPROC *proc, void *user) {
        dispatcher_.post({sync, channel, proc, user});
    }

    // Posts a sync whose callback is held until the calls are let go, and waits until it runs.
    void hold(Calls &calls, std::uint32_t sync, std::uint32_t channel) {
        calls.setOpen(false);
        post(sync, channel, &Calls::record, &calls);
        calls.waitUntilRunning();
    }

    SyncDispatcher dispatcher_;
};

TEST_F(SyncThread, RunsInOrderAndBoundsTheBacklogOfASlowCallback) {
    Calls calls;
    hold(calls, 1, 7);
    // While the first call is held: 64 queue, then a sync already waiting is not queued again,
    // but one that is not waiting yet still is.
    for (std::uint32_t i = 0; i < 100; ++i) {
        post(2, 7, &Calls::record, &calls);
    }
    post(3, 7, &Calls::record, &calls);
    post(3, 7, &Calls::record, &calls);
    calls.setOpen(true);
    calls.waitForCalls(66);

    std::vector<std::uint32_t> expected{1};
    expected.insert(expected.end(), 64, 2);
    expected.push_back(3);
    post(4, 7, &Calls::record, &calls);
    calls.waitForCalls(67);
    expected.push_back(4);
    EXPECT_EQ(calls.seen(), expected);
}

TEST_F(SyncThread, CancelDropsTheChannelsQueueAndWaitsOnlyForItsOwnCallback) {
    Calls calls;
    hold(calls, 1, 8);
    post(2, 7, &Calls::record, &calls);
    post(3, 8, &Calls::record, &calls);
    // Another channel's callback is running: nothing to wait for.
    dispatcher_.cancel(7);
    calls.setOpen(true);
    calls.waitForCalls(2);
    EXPECT_EQ(calls.seen(), (std::vector<std::uint32_t>{1, 3}));

    hold(calls, 4, 7);
    EXPECT_EQ(calls.runningAfter([this] { dispatcher_.cancel(7); }), 0)
        << "cancel returned while the channel's callback ran";
}

// A callback that frees its own stream cancels its channel from the sync thread: that must not
// wait for itself.
struct SelfCancel {
    SyncDispatcher *dispatcher;
    std::promise<void> done;

    static void proc(std::uint32_t, std::uint32_t channel, std::uint32_t, void *user) {
        auto &self = *static_cast<SelfCancel *>(user);
        self.dispatcher->cancel(channel);
        self.done.set_value();
    }
};

TEST_F(SyncThread, CancelFromInsideACallbackReturnsAndDropsTheRest) {
    SelfCancel self{&dispatcher_, {}};
    Calls calls;
    hold(calls, 1, 8);
    post(2, 7, &SelfCancel::proc, &self);
    post(3, 7, &Calls::record, &calls);
    post(4, 8, &Calls::record, &calls);
    calls.setOpen(true);
    self.done.get_future().get();
    calls.waitForCalls(2);
    EXPECT_EQ(calls.seen(), (std::vector<std::uint32_t>{1, 4}));
}

TEST_F(SyncThread, AThrowingCallbackLeavesTheThreadRunning) {
    const auto thrower = [](std::uint32_t, std::uint32_t, std::uint32_t, void *) {
        throw std::runtime_error("from a callback");
    };
    Calls calls;
    post(1, 7, thrower, nullptr);
    post(2, 7, &Calls::record, &calls);
    calls.waitForCalls(1);
    EXPECT_EQ(calls.seen(), std::vector<std::uint32_t>{2});
}

TEST_F(SyncThread, StopWaitsForTheRunningCallback) {
    Calls calls;
    hold(calls, 1, 7);
    EXPECT_EQ(calls.runningAfter([this] { dispatcher_.stop(); }), 0);
}

} // namespace
