#include "SyncDispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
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

namespace {

// Timed tasks run at their times, in the order of the times, whenever and in whatever order they
// were posted; cancel drops a channel's.
TEST(SyncDispatcher, TimedTasksRunAtTheirTimesInOrderAndCancelDropsThem) {
    using Clock = std::chrono::steady_clock;
    SyncDispatcher dispatcher;
    dispatcher.start();
    std::mutex mutex;
    std::vector<std::pair<int, Clock::time_point>> ran;
    const auto task = [&](int id) {
        return [&, id] {
            std::lock_guard lock(mutex);
            ran.emplace_back(id, Clock::now());
        };
    };
    const auto start = Clock::now();
    // The later one first, so that the thread already waits for it when the sooner one comes;
    // enough of them that the list grows while the thread waits.
    dispatcher.postAt(1, start + std::chrono::milliseconds(400), task(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dispatcher.postAt(1, start + std::chrono::milliseconds(100), task(1));
    for (int i = 0; i < 40; ++i) {
        dispatcher.postAt(2, start + std::chrono::milliseconds(200), task(100 + i));
    }
    dispatcher.postAt(1, start + std::chrono::milliseconds(250), task(2));
    dispatcher.cancel(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    dispatcher.stop();

    std::lock_guard lock(mutex);
    ASSERT_EQ(ran.size(), 3u);
    const int expected[] = {1, 2, 3};
    const int dueMs[] = {100, 250, 400};
    for (std::size_t i = 0; i < ran.size(); ++i) {
        EXPECT_EQ(ran[i].first, expected[i]);
        const auto at =
            std::chrono::duration_cast<std::chrono::milliseconds>(ran[i].second - start);
        EXPECT_GE(at.count(), dueMs[i]);
        EXPECT_LT(at.count(), dueMs[i] + 80) << "task " << expected[i] << " ran late";
    }
}

} // namespace
