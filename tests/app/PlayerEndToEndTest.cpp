// The real program on an X server with a window manager and a sound server, against the station
// simulator on this machine's station ports (the test build's stream host is 127.0.0.1):
// what a listener does with the keyboard, and what comes out of the speakers.
#include "ChildProcess.h"
#include "PlayerDesktopTest.h"
#include "StationPorts.h"
#include "StationSim.h"
#include "ToneStation.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using loopback::ChildProcess;
using testsupport::waitUntil;

namespace {

class PlayerEndToEnd : public testsupport::PlayerDesktopTest {
  protected:
    PlayerEndToEnd() : PlayerDesktopTest("dizod-player") {}

    void StartPlayer() {
        PlayerDesktopTest::StartPlayer(
            player_, DIZOD_LOOPBACK_PLAYER,
            {// The player's proxy setting is the system's; the stations are on this machine.
             {"no_proxy", "127.0.0.1"},
             {"NO_PROXY", "127.0.0.1"},
             // A session bus of the desktop the tests run in may hold a player already, which
             // this one would only raise: no bus, so it plays by itself.
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()}},
            window_);
    }

    testsupport::ToneInfo Record(const std::string &name) {
        return PlayerDesktopTest::Record(name, 3s);
    }

    void CloseAndExpectCleanExit() { PlayerDesktopTest::CloseAndExpectCleanExit(player_, 15s); }

    ChildProcess player_;
    std::string window_;
};

TEST_F(PlayerEndToEnd, EnterPlays96kThenTabEnterPlays128kThenClosingEndsWithStatus0) {
    stationsim::Station low(testsupport::ToneStation(96), playback::StationPorts[0]);
    stationsim::Station high(testsupport::ToneStation(128), playback::StationPorts[1]);
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    // The window manager offers the fixed window no maximise.
    const auto actions = desktop_->run({"xprop", "-id", window_, "_NET_WM_ALLOWED_ACTIONS"});
    ASSERT_TRUE(actions.has_value());
    EXPECT_NE(actions->find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << *actions;
    EXPECT_EQ(actions->find("MAXIMIZE"), std::string::npos) << *actions;

    ASSERT_TRUE(desktop_->keys({"Return"}));
    ASSERT_TRUE(waitUntil(15s, [&] { return low.streamClients() == 1; })) << player_.logTail();
    // Connected; buffering and the start of playback take a moment more.
    std::this_thread::sleep_for(1500ms);
    const auto first = Record("96k.wav");
    ASSERT_TRUE(first.error.empty()) << first.error;
    EXPECT_NEAR(first.frequencyHz, 440.0, 10.0);
    EXPECT_GT(first.rms, 0.015);

    ASSERT_TRUE(desktop_->keys({"Tab", "Return"}));
    ASSERT_TRUE(waitUntil(15s, [&] {
        return high.streamClients() == 1 && low.streamClients() == 0;
    })) << player_.logTail();
    std::this_thread::sleep_for(1500ms);
    const auto second = Record("128k.wav");
    ASSERT_TRUE(second.error.empty()) << second.error;
    EXPECT_NEAR(second.frequencyHz, 660.0, 10.0);
    EXPECT_GT(second.rms, 0.015);

    CloseAndExpectCleanExit();
}

TEST_F(PlayerEndToEnd, AtXftDpi144TheWindowIsOneAndAHalfTimesAsLarge) {
    // As an X11 desktop set to 150 % tells its programs.
    ASSERT_TRUE(desktop_->run({"xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                               "RESOURCE_MANAGER", "Xft.dpi:\t144\n"}));
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    const auto geometry = desktop_->run({"xdotool", "getwindowgeometry", window_});
    ASSERT_TRUE(geometry.has_value());
    EXPECT_NE(geometry->find("Geometry: 998x392"), std::string::npos) << *geometry;
    CloseAndExpectCleanExit();
}

TEST_F(PlayerEndToEnd, ClosingWhileBufferingEndsWithStatus0) {
    // No burst: the buffer fills at the stream's own pace, so buffering lasts seconds.
    auto slow = testsupport::ToneStation(96);
    slow.burstBytes = 0;
    stationsim::Station low(slow, playback::StationPorts[0]);
    ASSERT_NO_FATAL_FAILURE(StartPlayer());

    ASSERT_TRUE(desktop_->keys({"Return"}));
    ASSERT_TRUE(waitUntil(15s, [&] { return low.streamClients() == 1; })) << player_.logTail();
    std::this_thread::sleep_for(500ms);
    CloseAndExpectCleanExit();
}

} // namespace
