#include "Worker.h"
#include "Bass.h"
#include "Buffering.h"
#include "EngineLifetime.h"
#include "RecordingWindow.h"
#include "StationHeaders.h"
#include "StationSim.h"
#include "ToneStation.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using stationsim::Answer;
using stationsim::Fault;
using stationsim::Station;
using stationsim::StationConfig;

// The rule the player starts playback by, pinned to its numbers: the worker's tests below take
// BufferedEnough as their oracle.
TEST(BufferedEnough, PlaysOnceMoreThanThreeQuartersAreBuffered) {
    const struct {
        std::int32_t percent;
        bool play;
    } cases[] = {{75, false}, {76, true}, {-3, true}};
    for (const auto &c : cases)
        EXPECT_EQ(playback::BufferedEnough(static_cast<std::uint32_t>(c.percent)), c.play)
            << c.percent;
}

TEST(ReportHeaderLines, ReportsNameAndBitrateLinesAsGiven) {
    RecordingWindow window;
    playback::win = &window;
    const char lines[] = "ICY 200 OK\0"
                         "icy-name:Jazz\0"
                         "icy-name: Jazz\0"
                         "icy-name:\0"
                         "ICY-NAME:Rock\0"
                         "icy-genre:Pop\0"
                         "xicy-name:Pop\0"
                         "icy-br:128\0"
                         "icy-br:\0"
                         "\0"
                         "icy-name:after the end\0";

    playback::ReportHeaderLines(lines);

    EXPECT_EQ(window.reports(), (std::vector<Report>{
                                    Text(INFO_STATION_NAME, "Jazz"),
                                    Text(INFO_STATION_NAME, " Jazz"),
                                    Text(INFO_STATION_NAME, ""),
                                    Text(INFO_BITRATE, "bitrate: 128"),
                                    Text(INFO_BITRATE, "bitrate: "),
                                }));
}

StationConfig Tone96() {
    return testsupport::ToneStation(96);
}

bool WaitForWorkerEnd(std::chrono::milliseconds limit = 20s) {
    return testsupport::waitUntil(
        limit, [] { return playback::cthread == 0; }, 5ms);
}

// The engine as the player sets it up, on the no-sound device, reporting to a recorder.
class WorkerTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(playback::OpenEngine(0));
        // One test lengthens it.
        BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
        playback::win = &window;
    }

    void TearDown() override {
        window.close();
        playback::FormDestroy();
        EXPECT_EQ(playback::cthread.load(), 0u);
    }

    // Starts a worker on url and waits for its end.
    void Open(const std::string &url) {
        playback::StartWorker(url.c_str());
        ASSERT_TRUE(WaitForWorkerEnd());
    }

    RecordingWindow window;
};

std::vector<Report> OfCode(const std::vector<Report> &reports, int code) {
    std::vector<Report> found;
    std::ranges::copy_if(reports, std::back_inserter(found),
                         [code](const Report &r) { return r.code == code; });
    return found;
}

// Connecting first, then polls up to the first one enough to play, then the header reports, the
// title and the start of playback.
void ExpectGoodConnection(const std::vector<Report> &reports, const std::vector<Report> &headers,
                          const std::string &title) {
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(reports.front(), Number(INFO_CONNECTING, 0));
    std::size_t i = 1;
    while (i < reports.size() && reports[i].code == INFO_BUFFERING &&
           !playback::BufferedEnough(static_cast<std::uint32_t>(reports[i].number)))
        ++i;
    ASSERT_LT(i, reports.size());
    EXPECT_EQ(reports[i].code, INFO_BUFFERING);
    EXPECT_TRUE(playback::BufferedEnough(static_cast<std::uint32_t>(reports[i].number)));
    std::vector<Report> rest(reports.begin() + static_cast<std::ptrdiff_t>(i) + 1, reports.end());
    std::vector<Report> expected = headers;
    expected.push_back(Text(INFO_TITLE, title));
    expected.push_back(Number(INFO_PLAYING, 0));
    EXPECT_EQ(rest, expected);
}

TEST_F(WorkerTest, GoodConnectionReportsInOrderAndPlays) {
    const std::vector<Report> named = {Text(INFO_STATION_NAME, "Dizod Evod Erizud"),
                                       Text(INFO_BITRATE, "bitrate: 96")};
    const struct {
        const char *what;
        Answer answer;
        std::size_t burstBytes; // sent at once; the rest comes at the stream's pace
        std::vector<std::string> nameHeaders;
        std::vector<Report> headers;
    } cases[] = {
        {"ICY answer", Answer::Icy, 16 * 1024, {"icy-name:Dizod Evod Erizud"}, named},
        {"HTTP answer", Answer::Http, 16 * 1024, {"icy-name:Dizod Evod Erizud"}, named},
        {"two names, buffer full at once",
         Answer::Icy,
         64 * 1024,
         {"icy-name:One", "icy-name: Two"},
         {Text(INFO_STATION_NAME, "One"), Text(INFO_STATION_NAME, " Two"),
          Text(INFO_BITRATE, "bitrate: 96")}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        StationConfig config = Tone96();
        config.answer = c.answer;
        config.burstBytes = c.burstBytes;
        config.nameHeaders = c.nameHeaders;
        Station station(config);

        const auto before = window.reports().size();
        Open(station.plsUrl());

        const auto all = window.reports();
        const std::vector<Report> reports(all.begin() + static_cast<std::ptrdiff_t>(before),
                                          all.end());
        ExpectGoodConnection(reports, c.headers, "Tone - First");
        // 5 s of 96 kbps is 60000 bytes; a burst under 45000 leaves several polls to go.
        if (c.burstBytes < 45000) {
            EXPECT_GT(OfCode(reports, INFO_BUFFERING).size(), 1u);
        }
        EXPECT_NE(playback::chan.load(), 0u);
        EXPECT_EQ(station.streamClients(), 1);
    }
}

TEST_F(WorkerTest, RefusedConnectionReportsFailureOnly) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(stationsim::closedPort()) + "/listen.pls";
    Open(url);

    const auto reports = window.reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], Number(INFO_CONNECTING, 0));
    EXPECT_EQ(reports[1].code, INFO_FAILED);
    EXPECT_NE(reports[1].number, BASS_OK);
    EXPECT_EQ(playback::chan.load(), 0u);
}

TEST_F(WorkerTest, LaterTitlesArriveThroughMetaSync) {
    StationConfig config = Tone96();
    config.metaint = 2048;
    Station station(config);
    Open(station.plsUrl());

    const struct {
        const char *meta;
        const char *title;
    } changes[] = {
        {"StreamTitle='Tone - Second';", "Tone - Second"},
        {"StreamTitle='Rock; Live';StreamUrl='';", "Rock; Live"},
        {"StreamTitle='';", ""},
    };
    for (const auto &change : changes) {
        station.setRawMetadata(change.meta);
        EXPECT_TRUE(window.waitFor([&](const std::vector<Report> &reports) {
            return reports.back() == Text(INFO_TITLE, change.title);
        })) << change.meta;
    }
    // A metadata text without a title leaves the title line alone.
    const auto before = window.reports().size();
    station.setRawMetadata("StreamUrl='x';");
    // Several metadata blocks go out meanwhile.
    std::this_thread::sleep_for(1s);
    station.setRawMetadata("StreamTitle='Last';");
    ASSERT_TRUE(window.waitFor([](const std::vector<Report> &reports) {
        return reports.back() == Text(INFO_TITLE, "Last");
    }));
    EXPECT_EQ(window.reports().size(), before + 1);
}

TEST_F(WorkerTest, NewestOfQuickStartsWinsWithOneStreamPlaying) {
    const struct {
        const char *what;
        std::vector<Fault> faults; // one station for each start, in order
        bool whileConnecting;      // each start waits until the previous worker is connecting
    } cases[] = {
        {"two quick starts", {Fault::None, Fault::None}, false},
        {"three quick starts", {Fault::None, Fault::None, Fault::None}, false},
        {"a start while a silent server is connecting", {Fault::NeverAnswer, Fault::None}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const int starts = static_cast<int>(c.faults.size());
        std::vector<std::unique_ptr<Station>> stations;
        for (int i = 0; i < starts; ++i) {
            StationConfig config = Tone96();
            config.fault = c.faults[static_cast<std::size_t>(i)];
            config.nameHeaders = {"icy-name:Station " + std::to_string(i)};
            config.titles = {"Title " + std::to_string(i)};
            stations.push_back(std::make_unique<Station>(config));
        }
        std::vector<std::string> urls;
        for (const auto &station : stations)
            urls.push_back(station->plsUrl());
        const auto before = window.reports().size();

        for (const auto &url : urls) {
            playback::StartWorker(url.c_str());
            EXPECT_NE(playback::cthread.load(), 0u);
            if (c.whileConnecting) {
                ASSERT_TRUE(window.waitFor([before](const std::vector<Report> &reports) {
                    return reports.size() > before;
                }));
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_TRUE(WaitForWorkerEnd());

        const std::string last = std::to_string(starts - 1);
        const auto all = window.reports();
        const std::vector<Report> reports(all.begin() + static_cast<std::ptrdiff_t>(before),
                                          all.end());
        // The last connecting report opens the newest worker's complete run; nothing else follows.
        const auto lastConnect =
            std::find(reports.rbegin(), reports.rend(), Number(INFO_CONNECTING, 0));
        ASSERT_NE(lastConnect, reports.rend());
        ExpectGoodConnection(
            {lastConnect.base() - 1, reports.end()},
            {Text(INFO_STATION_NAME, "Station " + last), Text(INFO_BITRATE, "bitrate: 96")},
            "Title " + last);
        // Cancelled workers say nothing more: no failure of their aborted connections either.
        EXPECT_TRUE(OfCode(reports, INFO_FAILED).empty());
        EXPECT_EQ(OfCode(reports, INFO_TITLE),
                  (std::vector<Report>{Text(INFO_TITLE, "Title " + last)}));
        EXPECT_NE(playback::chan.load(), 0u);
        // Freed streams close their connections asynchronously; give them a generous moment.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        auto others = [&] {
            int n = 0;
            for (int i = 0; i + 1 < starts; ++i)
                n += stations[static_cast<std::size_t>(i)]->streamClients();
            return n;
        };
        while (others() != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(others(), 0);
        EXPECT_EQ(stations.back()->streamClients(), 1);
    }
}

TEST(FormCreate, PreparesTheEngineToPlayAStationsPlaylistAndRememberItsStream) {
    // The player opens the default output; this machine may have no sound device.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Station station(Tone96());
    const std::string url = station.plsUrl();
    RecordingWindow window;

    ASSERT_TRUE(playback::FormCreate(&window));
    playback::StartWorker(url.c_str());
    const bool ended = WaitForWorkerEnd();
    window.close();
    playback::FormDestroy();

    ASSERT_TRUE(ended);
    EXPECT_TRUE(window.boxes().empty());
    const auto reports = window.reports();
    ExpectGoodConnection(
        reports, {Text(INFO_STATION_NAME, "Dizod Evod Erizud"), Text(INFO_BITRATE, "bitrate: 96")},
        "Tone - First");
    // In the cache folder the test main has set up in place of the user's.
    std::ifstream cache(std::string(std::getenv("XDG_CACHE_HOME")) +
                        "/DErezoZave/stream-addresses");
    const std::string remembered{std::istreambuf_iterator<char>(cache), {}};
    EXPECT_NE(remembered.find(url + "\t" + station.streamUrl() + "\n"), std::string::npos)
        << remembered;
}

// FormDestroy as the window runs it: the window has begun to close.
std::chrono::steady_clock::duration TimedDestroy(RecordingWindow &window) {
    const auto start = std::chrono::steady_clock::now();
    window.close();
    playback::FormDestroy();
    return std::chrono::steady_clock::now() - start;
}

TEST_F(WorkerTest, DestroyWhileConnectingReturnsPromptly) {
    // Far beyond the bound below, so only the abort can end the attempt in time.
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 60000);
    StationConfig config = Tone96();
    config.fault = Fault::NeverAnswer;
    Station station(config);
    // The worker borrows the address, as it does the window's built-in ones.
    const std::string url = station.plsUrl();
    playback::StartWorker(url.c_str());
    ASSERT_TRUE(
        window.waitFor([](const std::vector<Report> &reports) { return !reports.empty(); }));
    std::this_thread::sleep_for(100ms);

    EXPECT_LT(TimedDestroy(window), 20s);
    EXPECT_EQ(playback::cthread.load(), 0u);
    EXPECT_EQ(window.reports(), (std::vector<Report>{Number(INFO_CONNECTING, 0)}));
}

TEST_F(WorkerTest, DestroyWhileBufferingReturnsPromptly) {
    StationConfig config = Tone96();
    // Paced at 8 kbps into a buffer sized for the frames' 96 kbps: it fills for most of a minute.
    config.burstBytes = 0;
    config.bitrateKbps = 8;
    config.sendBitrateHeader = false;
    Station station(config);
    // The worker borrows the address, as it does the window's built-in ones.
    const std::string url = station.plsUrl();
    playback::StartWorker(url.c_str());
    ASSERT_TRUE(window.waitFor([](const std::vector<Report> &reports) {
        return OfCode(reports, INFO_BUFFERING).size() >= 2;
    }));

    EXPECT_LT(TimedDestroy(window), 20s);
    EXPECT_EQ(playback::cthread.load(), 0u);
    EXPECT_TRUE(OfCode(window.reports(), INFO_STATION_NAME).empty());
    EXPECT_EQ(playback::chan.load(), 0u) << "the cancelled worker's stream is left behind";
}

TEST_F(WorkerTest, DestroyWhileMetaSyncWaitsForTheWindowReturnsPromptly) {
    StationConfig config = Tone96();
    config.metaint = 2048;
    Station station(config);
    Open(station.plsUrl());
    window.setBusy();
    station.setTitle("Held");
    ASSERT_TRUE(window.waitForHeldSend());

    EXPECT_LT(TimedDestroy(window), 20s);
    EXPECT_EQ(OfCode(window.reports(), INFO_TITLE),
              (std::vector<Report>{Text(INFO_TITLE, "Tone - First")}));
}

} // namespace
