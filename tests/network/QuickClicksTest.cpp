// The connection worker on names that resolve slowly or never and servers that never answer:
// the newest click always plays after its own connection time, and neither a click nor closing
// the window ever waits for an older attempt.
#include "Bass.h"
#include "EngineLifetime.h"
#include "Info.h"
#include "PrivateNetwork.h"
#include "RecordingWindow.h"
#include "StationSim.h"
#include "TestNames.h"
#include "ToneStation.h"
#include "WaitUntil.h"
#include "Worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;
using stationsim::Station;
using stationsim::StationConfig;

StationConfig Tone(stationsim::Fault fault = stationsim::Fault::None) {
    return testsupport::ToneStation(96, fault);
}

// The reports after the newest connecting report, which opens the newest click's run.
std::vector<Report> NewestRun(const std::vector<Report> &reports) {
    const auto last = std::find(reports.rbegin(), reports.rend(), Number(INFO_CONNECTING, 0));
    return {last == reports.rend() ? reports.begin() : last.base() - 1, reports.end()};
}

bool Played(const std::vector<Report> &reports) {
    const auto run = NewestRun(reports);
    return std::find(run.begin(), run.end(), Number(INFO_PLAYING, 0)) != run.end();
}

class QuickClicks : public networktest::NameServerTest {
  protected:
    // Far beyond every bound below: a click that waited for an older attempt would show.
    QuickClicks() : NameServerTest(60000) {}

    void SetUp() override {
        NameServerTest::SetUp();
        playback::win = &window_;
    }

    void TearDown() override {
        window_.close();
        playback::FormDestroy();
    }

    static std::string Url(const std::string &host, const Station &station) {
        return PlaylistUrl(host, station.port());
    }

    RecordingWindow window_;
};

TEST_F(QuickClicks, NewestClickPlaysWithoutWaitingForAnOlderAttempt) {
    Station good(Tone());
    Station silent(Tone(stationsim::Fault::NeverAnswer));
    const std::string goodUrl = Url("station.test", good);
    const struct {
        std::string what;
        std::string older;
        std::chrono::milliseconds gap; // 0: both clicks in one turn of the window's loop
    } cases[] = {
        {"slow name, 300 ms", Url("slow.test", good), 300ms},
        {"silent name, 300 ms", Url("silent.test", good), 300ms},
        {"silent server, one turn", Url("station.test", silent), 0ms},
        {"slow name, one turn", Url("slow.test", good), 0ms},
        {"silent server, 300 ms", Url("station.test", silent), 300ms},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        playback::StartWorker(c.older.c_str());
        std::this_thread::sleep_for(c.gap);
        playback::StartWorker(goodUrl.c_str());

        ASSERT_TRUE(window_.waitFor(Played, 10s));
        const auto run = NewestRun(window_.reports());
        EXPECT_EQ(std::count(run.begin(), run.end(), Text(INFO_TITLE, "Tone - First")), 1);
        for (const auto &report : window_.reports())
            EXPECT_NE(report.code, INFO_FAILED) << "a cancelled attempt reported its failure";
        EXPECT_TRUE(testsupport::waitUntil(5s, [&] { return good.streamClients() == 1; }));
    }
}

TEST_F(QuickClicks, ClosingWhileTheNameServerIsSilentEndsAtOnce) {
    Station good(Tone());
    const std::string url = Url("silent.test", good);
    playback::StartWorker(url.c_str());
    ASSERT_TRUE(testsupport::waitUntil(10s, [&] { return names_->queries() > 0; }));
    std::this_thread::sleep_for(200ms);

    const auto started = Clock::now();
    window_.close();
    playback::FormDestroy();
    EXPECT_LT(Clock::now() - started, 1s);
    EXPECT_EQ(playback::cthread.load(), 0u);
}

// Clicks every 10 to 400 ms on a good station whose titles change every 50 ms and on a server
// that never answers: the window's thread never waits inside a click, and exactly the newest one
// plays.
TEST_F(QuickClicks, ClickStormLeavesOnlyTheNewestPlaying) {
    StationConfig titled = Tone();
    titled.metaint = 1024;
    titled.titles = {"A", "B", "C"};
    titled.titleInterval = 50ms;
    Station good(titled);
    Station silent(Tone(stationsim::Fault::NeverAnswer));
    const std::string goodUrl = Url("station.test", good);
    const std::string silentUrl = Url("station.test", silent);
    const std::string slowUrl = Url("slow.test", good);
    const std::string *targets[] = {&goodUrl, &silentUrl, &slowUrl};

    std::minstd_rand random(20261214);
    std::uniform_int_distribution<int> gap(10, 400);
    std::uniform_int_distribution<std::size_t> pick(0, 2);
    Clock::duration longest{};
    for (int click = 0; click < 40; ++click) {
        const std::string &url = click == 39 ? goodUrl : *targets[pick(random)];
        const auto started = Clock::now();
        playback::StartWorker(url.c_str());
        longest = std::max(longest, Clock::now() - started);
        std::this_thread::sleep_for(std::chrono::milliseconds(gap(random)));
    }

    ASSERT_TRUE(window_.waitFor(Played, 10s));
    EXPECT_TRUE(testsupport::waitUntil(5s, [&] { return good.streamClients() == 1; }));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(good.streamClients(), 1);
    EXPECT_NE(playback::chan.load(), 0u);
    // Titles keep coming to the newest stream alone.
    const auto before = window_.reports().size();
    EXPECT_TRUE(window_.waitFor([&](const auto &reports) { return reports.size() > before + 5; }));
    const auto ms = std::chrono::duration<double, std::milli>(longest).count();
    std::cout << "longest click on the window's thread: " << ms << " ms\n";
    RecordProperty("longest_click_ms", std::to_string(ms));
    // A bound for a hang, not a speed target: a click takes well under a millisecond.
    EXPECT_LT(longest, 100ms);
}

} // namespace
