// The title changes when its music is heard at the sound server's sink, not when its metadata
// comes off the network seconds earlier. The station's metadata blocks fall at whole seconds of
// its own time, so a title set now is carried just before the audio of a known second, which the
// recording's time signal finds at the sink.
#include "Bass.h"
#include "EngineTestSupport.h"
#include "NetworkOptions.h"
#include "SoundSink.h"
#include "StationSim.h"
#include "TimeSignal.h"
#include "TimeSignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;
using loopback::SoundServer;
using testsupport::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// When each title's sync ran.
class TitleTimes {
  public:
    static void proc(std::uint32_t, std::uint32_t channel, std::uint32_t, void *user) {
        auto *self = static_cast<TitleTimes *>(user);
        const char *meta = BASS_ChannelGetTags(channel, BASS_TAG_META);
        const std::lock_guard lock(self->mutex_);
        self->times_.push_back({meta != nullptr ? meta : "", Clock::now()});
    }
    std::optional<Clock::time_point> when(const std::string &title) const {
        const std::lock_guard lock(mutex_);
        for (const auto &[text, at] : times_) {
            if (text == "StreamTitle='" + title + "';") {
                return at;
            }
        }
        return std::nullopt;
    }

    std::vector<std::pair<std::string, Clock::time_point>> all() const {
        const std::lock_guard lock(mutex_);
        return times_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, Clock::time_point>> times_;
};

using Setting = std::tuple<SoundServer, int>;

// Plays the station by the player's rule, each title's sync noted in `titles`.
void PlayWithTitles(const stationsim::Station &station, TitleTimes &titles, uint32_t &chan) {
    chan = BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    ASSERT_NE(BASS_ChannelSetSync(chan, BASS_SYNC_META, 0, &TitleTimes::proc, &titles), 0u);
    ASSERT_TRUE(waitUntil(10s, [&] { return enginetest::bufferedEnough(chan); }));
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));
}

class EngineTitleTiming : public ::testing::TestWithParam<Setting> {
  protected:
    void SetUp() override {
        if (!loopback::installed(server())) {
            GTEST_SKIP() << loopback::nameOf(server()) << " is not installed";
        }
        sink_ = loopback::startSoundSink(server());
        ASSERT_TRUE(sink_->ok()) << sink_->error();
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        playback::SetNetworkOptions();
    }
    void TearDown() override { BASS_Free(); }

    SoundServer server() const { return std::get<0>(GetParam()); }
    int kbps() const { return std::get<1>(GetParam()); }

    std::unique_ptr<loopback::SoundSink> sink_;
};

INSTANTIATE_TEST_SUITE_P(Servers, EngineTitleTiming,
                         ::testing::Combine(::testing::Values(SoundServer::pulseAudio,
                                                              SoundServer::pipeWire),
                                            ::testing::Values(96, 128)),
                         [](const auto &setting) {
                             return loopback::nameOf(std::get<0>(setting.param)) +
                                    std::to_string(std::get<1>(setting.param));
                         });

TEST_P(EngineTitleTiming, EachTitleChangesWhenItsMusicIsHeard) {
    const std::uint64_t bytesPerSecond = static_cast<std::uint64_t>(kbps()) * 125;
    stationsim::StationConfig config;
    config.mp3File =
        std::string(STATION_SIM_FIXTURES) + "/time-signal-" + std::to_string(kbps()) + "k.mp3";
    config.bitrateKbps = kbps();
    config.live = true;
    config.metaint = bytesPerSecond;
    config.alignMetadata = true;
    stationsim::Station station(config);

    const std::string wav = ::testing::TempDir() + "engine-title-timing-" +
                            loopback::nameOf(server()) + std::to_string(kbps()) + ".wav";
    auto recording = sink_->startRecording(wav);
    ASSERT_TRUE(recording.ok()) << recording.error();
    uint32_t chan = 0;
    TitleTimes titles;
    ASSERT_NO_FATAL_FAILURE(PlayWithTitles(station, titles, chan));
    std::this_thread::sleep_for(3s);

    // Each title set in the middle of a second is carried by the block at the next whole second.
    constexpr int changes = 10;
    std::vector<double> carriedAt;
    for (int change = 0; change < changes; ++change) {
        ASSERT_TRUE(waitUntil(2s, [&] {
            const auto within = station.liveAudioPosition() % bytesPerSecond;
            return within > bytesPerSecond / 3 && within < bytesPerSecond * 2 / 3;
        }));
        const std::uint64_t live = station.liveAudioPosition();
        station.setTitle("Title " + std::to_string(change));
        carriedAt.push_back(static_cast<double>(live / bytesPerSecond + 1));
        std::this_thread::sleep_for(1200ms);
    }
    // The last title's music is heard once the buffer ahead of it has played: the burst's four
    // seconds, the decoded audio and the server's own.
    std::this_thread::sleep_for(9s);
    ASSERT_TRUE(recording.stop());
    EXPECT_TRUE(BASS_StreamFree(chan));
    const auto recordingStarted = recording.playedAt(0);
    ASSERT_TRUE(recordingStarted);

    const auto heard = timesignal::analyseFile(wav);
    ASSERT_TRUE(heard.error.empty()) << heard.error;
    ASSERT_EQ(heard.segments.size(), 1u) << "the station was not heard whole";
    const double offsetSeconds = heard.segments.front().offsetMs / 1000;
    std::vector<double> lateMs;
    for (int change = 0; change < changes; ++change) {
        const auto title = titles.when("Title " + std::to_string(change));
        ASSERT_TRUE(title) << "title " << change << " never came";
        const double calledAt = std::chrono::duration<double>(*title - *recordingStarted).count();
        // The station's second within the signal's period, where the recording holds it.
        double musicAt = carriedAt[static_cast<std::size_t>(change)] + offsetSeconds;
        musicAt -= timesignal::kPeriodSeconds *
                   std::round((musicAt - calledAt) / timesignal::kPeriodSeconds);
        lateMs.push_back(
            std::chrono::duration<double, std::milli>(*title - *recording.playedAt(musicAt))
                .count());
    }
    std::cout << "title late by (ms):";
    for (const double late : lateMs) {
        std::cout << " " << late;
    }
    std::cout << "\n";
    std::vector<double> sorted = lateMs;
    std::nth_element(sorted.begin(), sorted.begin() + changes / 2, sorted.end());
    const double median = sorted[changes / 2];
#ifdef DIZOD_SANITIZED
    // Slowed by the sanitizers, the decoder and the servers keep time only roughly: the titles
    // still come with their music, not seconds ahead of it.
    EXPECT_LT(std::abs(median), 500) << "titles are not in step with their music";
    for (const double late : lateMs) {
        EXPECT_LT(std::abs(late), 1000) << "a title far from its music";
    }
#else
    // Each place in the recording is put on the clock within about a millisecond
    // (PlayedFrameClock.h). PulseAudio's null sink hands each of its 10 ms blocks to the recorder
    // as it begins to play it, so there the titles look up to that much late. PipeWire's PulseAudio
    // server leaves part of its graph's cycle out of the latency it tells, which the protocol gives
    // no way to learn: with this stream and the recorder alone the cycle is the longest it allows,
    // 2048 frames at 48 kHz (42.7 ms), and the titles there come up to that much before their music
    // (11 ms before with a recorder asking for 20 ms, which shortens the cycle). There the median
    // may be early by that cycle as well.
    const double earliestMedianMs = server() == SoundServer::pipeWire ? -20 - 2048.0 / 48 : -20;
    EXPECT_LE(median, 20) << "titles are not in step with their music";
    EXPECT_GE(median, earliestMedianMs) << "titles are not in step with their music";
    for (const double late : lateMs) {
        EXPECT_LE(std::abs(late - median), 30) << "a title out of step with the others";
    }
#endif
}

// After an outage longer than the buffer only the newest of what queued up meanwhile is played.
// The titles set during the outage whose audio is left out are never shown, not even for an
// instant before the one in effect where the sound goes on.
TEST(EngineTitles, ATitleWhoseAudioIsLeftOutIsNeverShown) {
    stationsim::StationConfig config;
    config.mp3File = std::string(STATION_SIM_FIXTURES) + "/time-signal-128k.mp3";
    config.bitrateKbps = 128;
    config.live = true;
    config.metaint = 16000;
    stationsim::Station station(config);
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    playback::SetNetworkOptions();
    uint32_t chan = 0;
    TitleTimes titles;
    ASSERT_NO_FATAL_FAILURE(PlayWithTitles(station, titles, chan));
    std::this_thread::sleep_for(5s);

    // The listener is about four seconds behind live: the first title's audio is left out, the
    // second's is where the sound goes on, the others follow in their time.
    station.stallListeners(9s, true);
    for (int set = 0; set < 4; ++set) {
        std::this_thread::sleep_for(2s);
        station.setTitle("Set " + std::to_string(set));
    }
    std::this_thread::sleep_for(9s);
    EXPECT_TRUE(BASS_StreamFree(chan));
    BASS_Free();

    const auto shown = titles.all();
    std::string story;
    for (const auto &[text, at] : shown) {
        story += " " + text;
    }
    EXPECT_FALSE(titles.when("Set 0")) << "shown:" << story;
    EXPECT_TRUE(titles.when("Set 3")) << "shown:" << story;
    for (std::size_t i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i].second - shown[i - 1].second, 500ms)
            << shown[i - 1].first << " shown only for an instant; shown:" << story;
    }
}

} // namespace
