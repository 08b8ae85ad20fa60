// The real program as it ships, with its station's host name served by a name server on this
// machine: closing never waits on the network, a good quality clicked right after a bad one is
// heard at once, and a machine that sleeps for a minute plays again by itself.
#include "ChildProcess.h"
#include "Desktop.h"
#include "Form1Caption.h"
#include "IcecastServer.h"
#include "NameServer.h"
#include "PrivateNetwork.h"
#include "PulseSink.h"
#include "StationPorts.h"
#include "StationSim.h"
#include "TempDir.h"
#include "ToneAnalysis.h"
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

class PlayerNetwork : public testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::inPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        if (!loopback::onPath("Xvfb") || !loopback::PulseSink::installed())
            GTEST_SKIP() << "Xvfb or pulseaudio is not installed";
        ASSERT_TRUE(dir_.error().empty()) << dir_.error();
        sink_ = std::make_unique<loopback::PulseSink>();
        ASSERT_TRUE(sink_->ok()) << sink_->error();
        desktop_ = std::make_unique<testsupport::Desktop>(dir_.path());
        ASSERT_TRUE(desktop_->ok()) << desktop_->error();
    }

    void Names(Answer answer) {
        // One at a time on port 53.
        names_.reset();
        names_ = std::make_unique<nameserver::NameServer>(
            "127.0.0.1", 53, std::map<std::string, Answer>{{kHost, answer}});
    }

    // Starts the player and waits for its window, which then has the keyboard on "96 kbps".
    void StartPlayer() {
        auto environment = desktop_->environment();
        environment.emplace_back("no_proxy", "*");
        ASSERT_TRUE(
            player_.start({DIZOD_PLAYER}, (dir_.path() / "player.log").string(), environment))
            << player_.status();
        const auto window = desktop_->waitForWindow(Form1Caption);
        ASSERT_TRUE(window.has_value()) << player_.status() << "\n" << player_.logTail();
        ASSERT_TRUE(desktop_->run({"xdotool", "windowactivate", "--sync", *window}));
    }

    // Closes the window and returns how long the process took to end after it.
    Clock::duration CloseAndTimeTheExit() {
        const auto started = Clock::now();
        EXPECT_TRUE(desktop_->keys({"alt+F4"}));
        EXPECT_TRUE(waitUntil(
            15s, [&] { return !player_.running(); }, 5ms))
            << player_.logTail();
        const auto took = Clock::now() - started;
        player_.stop();
        EXPECT_TRUE(player_.exitedCleanly()) << player_.status() << "\n" << player_.logTail();
        return took;
    }

    // Seconds of the next `seconds` in which the sink plays something audible.
    double AudibleSeconds(const std::string &name, std::chrono::seconds seconds) {
        const std::string wav = (dir_.path() / name).string();
        auto recording = sink_->startRecording(wav);
        EXPECT_TRUE(recording.ok()) << recording.error();
        std::this_thread::sleep_for(seconds);
        EXPECT_TRUE(recording.stop());
        return testsupport::audibleSeconds(wav, kAudible);
    }

    loopback::TempDir dir_{"dizod-network"};
    std::unique_ptr<loopback::PulseSink> sink_;
    std::unique_ptr<testsupport::Desktop> desktop_;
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
