// Links slower than the stream for a while, and links far away: the engine and the worker go on
// by themselves, and every wait stays bounded.
#include "Bass.h"
#include "EngineLifetime.h"
#include "Info.h"
#include "RecordingWindow.h"
#include "StationSim.h"
#include "ToneStation.h"
#include "WaitUntil.h"
#include "Worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

stationsim::StationConfig Tone128() {
    stationsim::StationConfig config = testsupport::ToneStation(128);
    config.metaint = 2048;
    return config;
}

std::uint64_t Position(std::uint32_t chan, std::uint32_t mode) {
    return BASS_StreamGetFilePosition(chan, mode);
}

// Bytes a second the decoder takes. Without a device it takes the stream in steps of most of a
// second, so the pace is read from one step's start to a later step's start.
double DecodingPace(std::uint32_t chan, std::chrono::seconds atLeast) {
    const auto nextStep = [chan] {
        const std::uint64_t from = Position(chan, BASS_FILEPOS_CURRENT);
        std::uint64_t now = from;
        testsupport::waitUntil(
            5s,
            [&] {
                now = Position(chan, BASS_FILEPOS_CURRENT);
                return now != from;
            },
            5ms);
        return std::pair{Clock::now(), now};
    };
    const auto [startTime, startPosition] = nextStep();
    std::this_thread::sleep_for(atLeast);
    const auto [endTime, endPosition] = nextStep();
    return static_cast<double>(endPosition - startPosition) /
           std::chrono::duration<double>(endTime - startTime).count();
}

struct Titles {
    static void proc(std::uint32_t, std::uint32_t channel, std::uint32_t, void *user) {
        auto *self = static_cast<Titles *>(user);
        const char *meta = BASS_ChannelGetTags(channel, BASS_TAG_META);
        std::lock_guard lock(self->mutex);
        self->last = meta != nullptr ? meta : "";
    }
    std::string latest() {
        std::lock_guard lock(mutex);
        return last;
    }
    std::mutex mutex;
    std::string last;
};

TEST(SlowLink, StreamRunsDryThenPlaysOnByItselfWithTitles) {
    ASSERT_TRUE(playback::OpenEngine(0));
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
    // Two seconds of buffer, so that a few seconds at a tenth of the bitrate run it dry.
    BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 2000);
    stationsim::StationConfig config = Tone128();
    config.burstBytes = 32 * 1024;
    config.slowLink = stationsim::StationConfig::SlowLink{.after = 2s, .lasting = 5s, .share = 0.1};
    stationsim::Station station(config);

    const std::uint32_t chan =
        BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    const auto connected = Clock::now();
    Titles titles;
    ASSERT_NE(BASS_ChannelSetSync(chan, BASS_SYNC_META, 0, &Titles::proc, &titles), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));

    // Ran dry while the link was slow: nothing, or next to nothing, held.
    std::uint64_t leastHeld = UINT64_MAX;
    while (Clock::now() - connected < 7s) {
        const std::uint64_t current = Position(chan, BASS_FILEPOS_CURRENT);
        const std::uint64_t downloaded = Position(chan, BASS_FILEPOS_DOWNLOAD);
        leastHeld = std::min(leastHeld, downloaded - current);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(leastHeld, 2000u);

    // The link is back: once the backlog has come, the decoder takes the stream at its real-time
    // pace again, 16000 bytes a second, on the same connection.
    std::this_thread::sleep_for(3s);
    EXPECT_GT(DecodingPace(chan, 3s), 12000.0);
    EXPECT_EQ(station.requests(), 2) << "the playlist and one stream connection";

    station.setTitle("After The Slow Link");
    EXPECT_TRUE(testsupport::waitUntil(
        20s, [&] { return titles.latest() == "StreamTitle='After The Slow Link';"; }));
    EXPECT_TRUE(BASS_StreamFree(chan));
    EXPECT_TRUE(BASS_Free());
}

TEST(FarLink, WorkerConnectsBuffersAndPlaysOverALongRoundTrip) {
    ASSERT_TRUE(playback::OpenEngine(0));
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);
    BASS_SetConfig(BASS_CONFIG_NET_BUFFER, 5000);
    RecordingWindow window;
    playback::win = &window;
    stationsim::StationConfig config = Tone128();
    config.roundTrip = 100ms;
    // No burst: the buffer fills at the stream's pace, so buffering shows.
    config.burstBytes = 0;
    stationsim::Station station(config);
    const std::string url = station.plsUrl();

    playback::StartWorker(url.c_str());
    ASSERT_TRUE(window.waitFor(
        [](const std::vector<Report> &reports) {
            return !reports.empty() && reports.back() == Number(INFO_PLAYING, 0);
        },
        30s));
    const auto reports = window.reports();
    EXPECT_EQ(reports.front(), Number(INFO_CONNECTING, 0));
    EXPECT_GT(std::count_if(reports.begin(), reports.end(),
                            [](const Report &r) { return r.code == INFO_BUFFERING; }),
              1);
    EXPECT_NE(std::find(reports.begin(), reports.end(), Text(INFO_TITLE, "Tone - First")),
              reports.end());
    window.close();
    playback::FormDestroy();
}

} // namespace
