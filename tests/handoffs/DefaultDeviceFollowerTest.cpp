#include "output/DefaultDeviceFollower.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using bass::DefaultDeviceFollower;
using bass::DeviceFlow;
using bass::DeviceRole;
using namespace std::chrono_literals;
using Clock = DefaultDeviceFollower::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1h;

// Stands in for the system's device enumerator and the output's client on it: it holds the
// default render device, tells the follower of a new default as Windows does (a call for each
// role, a millisecond apart), and opens the default while the audio service answers.
class StandInEnumerator final : public bass::FollowedDevice {
  public:
    explicit StandInEnumerator(DefaultDeviceFollower &follower) : follower_(follower) {}

    // The calls that counted.
    int makeDefault(DeviceFlow flow, const std::string &id, Clock::time_point at) {
        if (flow == DeviceFlow::render) {
            defaultRender = id;
        }
        int counted = 0;
        for (const DeviceRole role :
             {DeviceRole::console, DeviceRole::multimedia, DeviceRole::communications}) {
            counted += follower_.defaultChanged(flow, role, at) ? 1 : 0;
            at += 1ms;
        }
        return counted;
    }

    bool isOpen() const override { return open.has_value(); }
    bool openDefault() override {
        ++attempts;
        if (!answering) {
            return false;
        }
        open = defaultRender;
        opened.push_back(defaultRender);
        return true;
    }
    void close() override { open.reset(); }

    std::string defaultRender = "speakers";
    bool answering = true;
    std::optional<std::string> open;
    std::vector<std::string> opened;
    int attempts = 0;

  private:
    DefaultDeviceFollower &follower_;
};

TEST(DefaultDeviceFollower, MovesToANewDefaultOnceTheCallsOfTheChangeHaveSettled) {
    DefaultDeviceFollower follower;
    StandInEnumerator system(follower);
    EXPECT_TRUE(follower.keep(true, system, t0));
    EXPECT_EQ(follower.nextDue(), std::nullopt);

    EXPECT_EQ(system.makeDefault(DeviceFlow::render, "headphones", t0 + 1s), 2);
    // The last call that counted came at 1 s + 1 ms.
    const auto settled = t0 + 1s + 1ms + DefaultDeviceFollower::settle;
    EXPECT_EQ(follower.nextDue(), settled);
    EXPECT_TRUE(follower.keep(true, system, settled - 1ms));
    EXPECT_EQ(system.open, "speakers");
    EXPECT_TRUE(follower.keep(true, system, settled));
    EXPECT_EQ(system.open, "headphones");
    EXPECT_EQ(follower.nextDue(), std::nullopt);
    // Once: later rounds keep the new device.
    EXPECT_TRUE(follower.keep(true, system, settled + 1s));
    EXPECT_EQ(system.opened, (std::vector<std::string>{"speakers", "headphones"}));
}

TEST(DefaultDeviceFollower, OnlyTheRenderDefaultForConsoleOrMultimediaCounts) {
    struct Case {
        DeviceFlow flow;
        DeviceRole role;
        bool counts;
    };
    for (const Case c : {Case{DeviceFlow::render, DeviceRole::console, true},
                         Case{DeviceFlow::render, DeviceRole::multimedia, true},
                         Case{DeviceFlow::render, DeviceRole::communications, false},
                         Case{DeviceFlow::capture, DeviceRole::console, false},
                         Case{DeviceFlow::capture, DeviceRole::multimedia, false},
                         Case{DeviceFlow::capture, DeviceRole::communications, false}}) {
        SCOPED_TRACE(testing::Message() << "flow " << static_cast<int>(c.flow) << ", role "
                                        << static_cast<int>(c.role));
        DefaultDeviceFollower follower;
        StandInEnumerator system(follower);
        follower.keep(true, system, t0);
        system.defaultRender = "headphones";
        EXPECT_EQ(follower.defaultChanged(c.flow, c.role, t0 + 1s), c.counts);
        follower.keep(true, system, t0 + 2s);
        EXPECT_EQ(system.open, c.counts ? "headphones" : "speakers");
        EXPECT_EQ(system.opened.size(), c.counts ? 2u : 1u);
    }
}

// A driver that keeps calling does not keep the old device playing.
TEST(DefaultDeviceFollower, ChangesThatNeverSettleAreActedOnWithinTheBound) {
    DefaultDeviceFollower follower;
    StandInEnumerator system(follower);
    follower.keep(true, system, t0);
    system.defaultRender = "headphones";
    auto at = t0 + 1s;
    for (int call = 0; call < 100 && system.open == "speakers"; ++call, at += 10ms) {
        follower.defaultChanged(DeviceFlow::render, DeviceRole::console, at);
        follower.keep(true, system, at);
    }
    EXPECT_EQ(system.open, "headphones");
    EXPECT_LE(at - (t0 + 1s), DefaultDeviceFollower::settleBound + 10ms);
}

// The device in use goes (the audio service stopped, the endpoint unplugged): another at once,
// and while none answers another try every retryPause, until one answers.
TEST(DefaultDeviceFollower, ReplacesALostDeviceAtOnceAndRetriesWhileNoneAnswers) {
    DefaultDeviceFollower follower;
    StandInEnumerator system(follower);
    follower.keep(true, system, t0);
    system.answering = false;
    follower.lost();
    EXPECT_EQ(follower.nextDue(), Clock::time_point{});
    EXPECT_FALSE(follower.keep(true, system, t0 + 1s));
    EXPECT_EQ(system.attempts, 2);
    const auto retry = t0 + 1s + DefaultDeviceFollower::retryPause;
    EXPECT_EQ(follower.nextDue(), retry);
    EXPECT_FALSE(follower.keep(true, system, retry - 1ms));
    EXPECT_EQ(system.attempts, 2);
    EXPECT_FALSE(follower.keep(true, system, retry));
    EXPECT_EQ(system.attempts, 3);

    // A new default while none answers is tried once its calls have settled, not at the retry.
    system.answering = true;
    system.makeDefault(DeviceFlow::render, "headphones", retry + 10ms);
    EXPECT_EQ(follower.nextDue(), retry + 11ms + DefaultDeviceFollower::settle);
    EXPECT_TRUE(follower.keep(true, system, retry + 11ms + DefaultDeviceFollower::settle));
    EXPECT_EQ(system.open, "headphones");
    EXPECT_EQ(follower.nextDue(), std::nullopt);
}

TEST(DefaultDeviceFollower, OpensNothingAndRetriesNothingWhileNoDeviceIsWanted) {
    DefaultDeviceFollower follower;
    StandInEnumerator system(follower);
    system.answering = false;
    EXPECT_FALSE(follower.keep(true, system, t0));
    EXPECT_EQ(follower.nextDue(), t0 + DefaultDeviceFollower::retryPause);
    EXPECT_FALSE(follower.keep(false, system, t0 + 10ms));
    EXPECT_EQ(follower.nextDue(), std::nullopt);
    follower.lost();
    EXPECT_FALSE(follower.keep(false, system, t0 + 1s));
    EXPECT_EQ(system.attempts, 1);

    // Wanted again, the device opens at once, and a played one is let go when no longer wanted.
    system.answering = true;
    EXPECT_TRUE(follower.keep(true, system, t0 + 2s));
    EXPECT_FALSE(follower.keep(false, system, t0 + 3s));
    EXPECT_FALSE(system.isOpen());
    // A change while none is wanted is the default the next open finds.
    system.makeDefault(DeviceFlow::render, "headphones", t0 + 4s);
    EXPECT_FALSE(follower.keep(false, system, t0 + 5s));
    EXPECT_EQ(follower.nextDue(), std::nullopt);
    EXPECT_TRUE(follower.keep(true, system, t0 + 6s));
    EXPECT_EQ(system.opened, (std::vector<std::string>{"speakers", "headphones"}));
}

// The system's notifications come on its own threads while the device's thread keeps its device.
TEST(DefaultDeviceFollower, TakesNewsFromOtherThreadsWhileTheDeviceThreadKeeps) {
    DefaultDeviceFollower follower;
    StandInEnumerator system(follower);
    std::atomic<bool> done{false};
    std::thread news([&] {
        for (int i = 0; i < 2000; ++i) {
            follower.defaultChanged(DeviceFlow::render, DeviceRole::multimedia, Clock::now());
            if (i % 100 == 0) {
                follower.lost();
            }
        }
        done = true;
    });
    while (!done) {
        follower.keep(true, system, Clock::now());
        follower.nextDue();
    }
    news.join();
    EXPECT_TRUE(follower.keep(true, system, Clock::now() + 1s));
    EXPECT_EQ(follower.nextDue(), std::nullopt);
}

} // namespace
