// The real program as it ships, with its station's host name served by a name server on this
// machine: closing never waits on the network, a good quality clicked right after a bad one is
// heard at once, and a machine that sleeps for a minute plays again by itself.
#include "ChildProcess.h"
#include "IcecastServer.h"
#include "NameServer.h"
#include "PlayerDesktopTest.h"
#include "PrivateNetwork.h"
#include "StationPorts.h"
#include "StationSim.h"
#include "ToneStation.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using nameserver::Answer;
using testsupport::waitUntil;

constexpr const char *kHost = DIZOD_STREAM_HOST;
constexpr double kAudible = 0.015;

class PlayerNetwork : public testsupport::PlayerDesktopTest {
  protected:
    PlayerNetwork() : PlayerDesktopTest("dizod-network") {}

    void SetUp() override {
        if (!testsupport::inPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        PlayerDesktopTest::SetUp();
    }

    void Names(Answer answer) {
        // One at a time on port 53.
        names_.reset();
        names_ = std::make_unique<nameserver::NameServer>(
            "127.0.0.1", 53, std::map<std::string, Answer>{{kHost, answer}});
    }

    // Starts the player and waits for its window, which then has the keyboard on "96 kbps".
    void StartPlayer() {
        std::string window;
        PlayerDesktopTest::StartPlayer(player_, DIZOD_PLAYER, {{"no_proxy", "*"}}, window);
    }

    // Closes the window and returns how long the process took to end after it.
    Clock::duration CloseAndTimeTheExit() { return CloseAndExpectCleanExit(player_, 15s); }

    // Seconds of the next `seconds` in which the sink plays something audible.
    double AudibleSeconds(const std::string &name, std::chrono::seconds seconds) {
        return testsupport::audibleSeconds(RecordWav(name, seconds), kAudible);
    }

    std::unique_ptr<nameserver::NameServer> names_;
    loopback::ChildProcess player_;
};

TEST_F(PlayerNetwork, ClosingEndsTheProcessAtOnceWhateverTheNetworkDoes) {
    stationsim::StationConfig never = testsupport::ToneStation(96);
    never.fault = stationsim::Fault::NeverAnswer;
    stationsim::StationConfig trickle = testsupport::ToneStation(96);
    trickle.burstBytes = 0;
    const struct {
        const char *what;
        Answer answer;
        std::optional<stationsim::StationConfig> station;
    } cases[] = {
        {"slow name server", {.delay = 20s}, std::nullopt},
        {"silent name server", {.kind = Answer::Kind::Silent}, std::nullopt},
        {"silent station", {}, never},
        {"buffering", {}, trickle},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Names(c.answer);
        std::unique_ptr<stationsim::Station> station;
        if (c.station)
            station = std::make_unique<stationsim::Station>(*c.station, playback::StationPorts[0]);
        ASSERT_NO_FATAL_FAILURE(StartPlayer());
        ASSERT_TRUE(desktop_->keys({"Return"}));
        ASSERT_TRUE(waitUntil(
            10s, [&] { return station ? station->requests() > 0 : names_->queries() > 0; }));
        std::this_thread::sleep_for(300ms);

        const auto took = CloseAndTimeTheExit();
        std::cout << c.what << ": the process ended "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                  << " ms after the close\n";
        EXPECT_LT(took, 2s);
    }
}

TEST_F(PlayerNetwork, GoodQualityClickedRightAfterABadOneIsHeardAtOnce) {
    Names({});
    stationsim::StationConfig never = testsupport::ToneStation(96);
    never.fault = stationsim::Fault::NeverAnswer;
    stationsim::Station bad(never, playback::StationPorts[0]);
    stationsim::Station good(testsupport::ToneStation(128), playback::StationPorts[1]);
    ASSERT_NO_FATAL_FAILURE(StartPlayer());

    // 96 kbps, then 128 kbps 150 ms later.
    ASSERT_TRUE(desktop_->keys({"Return", "Tab", "Return"}));
    std::this_thread::sleep_for(1500ms);
    EXPECT_GT(AudibleSeconds("after-click.wav", 2s), 1.9);
    CloseAndTimeTheExit();
}

// A minute of SIGSTOP, as a laptop's sleep, while the real Icecast plays: its queue overflows
// and it drops the listener meanwhile. Once woken, the player connects again by itself.
TEST_F(PlayerNetwork, SleepingMachinePlaysAgainByItself) {
#ifdef DIZOD_SANITIZED
    GTEST_SKIP() << "a minute of real time, run in the plain build only";
#endif
    if (!loopback::IcecastServer::installed())
        GTEST_SKIP() << "icecast2 or ffmpeg is not installed";
    Names({});
    loopback::IcecastServer icecast({{.frequency = 660}}, {.port = playback::StationPorts[1]});
    ASSERT_TRUE(icecast.ok()) << icecast.error();
    ASSERT_NO_FATAL_FAILURE(StartPlayer());
    ASSERT_TRUE(desktop_->keys({"Tab", "Return"}));
    std::this_thread::sleep_for(3s);
    ASSERT_GT(AudibleSeconds("before.wav", 2s), 1.5);

    player_.signal(SIGSTOP);
    std::this_thread::sleep_for(60s);
    player_.signal(SIGCONT);
    std::this_thread::sleep_for(3s);
    EXPECT_GT(AudibleSeconds("after.wav", 20s), 18.0);
    EXPECT_TRUE(player_.running());
    CloseAndTimeTheExit();
}

} // namespace
