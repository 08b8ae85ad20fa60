// Every moment of the station heard once, as a listener hears it at a real sound server's sink:
// through a minute of play, a dropped connection, a stall and a restarted source. The station
// plays a signal in which each moment maps back to its own time, so that silence, audio skipped
// and audio heard twice each show in the recording.
#include "Bass.h"
#include "EngineTestSupport.h"
#include "NetworkOptions.h"
#include "SoundSink.h"
#include "StationSim.h"
#include "TimeSignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

using namespace std::chrono_literals;
using loopback::SoundServer;
using testsupport::waitUntil;

namespace {

// What the recording shows, for a failure's message.
std::string Story(const timesignal::Analysis &heard) {
    std::ostringstream story;
    story << "first sound " << heard.firstSoundSeconds << " s";
    for (const auto &silence : heard.silences) {
        story << "; silence at " << silence.startSeconds << " s for " << silence.ms << " ms";
    }
    for (const auto &join : heard.joins) {
        story << "; join at " << join.atSeconds << " s: " << join.changeMs << " ms, "
              << join.repeatedMs << " ms again, " << join.skippedMs << " ms skipped";
    }
    for (const auto &click : heard.clicks) {
        story << "; click at " << click.atSeconds << " s (" << click.step << ")";
    }
    return story.str();
}

// How far behind live the last stretch plays compared with the first, ms.
double DelayChangeMs(const timesignal::Analysis &heard) {
    return heard.segments.empty()
               ? 0
               : heard.segments.back().offsetMs - heard.segments.front().offsetMs;
}

using Setting = std::tuple<SoundServer, int>;

class EngineContinuity : public ::testing::TestWithParam<Setting> {
  protected:
    void SetUp() override {
        const SoundServer server = std::get<0>(GetParam());
        if (!loopback::installed(server)) {
            GTEST_SKIP() << loopback::nameOf(server) << " is not installed";
        }
        sink_ = loopback::startSoundSink(server);
        ASSERT_TRUE(sink_->ok()) << sink_->error();
        stationsim::StationConfig config;
        const int kbps = std::get<1>(GetParam());
        config.mp3File =
            std::string(STATION_SIM_FIXTURES) + "/time-signal-" + std::to_string(kbps) + "k.mp3";
        config.bitrateKbps = kbps;
        config.live = true;
        station_ = std::make_unique<stationsim::Station>(config);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        playback::SetNetworkOptions();
    }

    void TearDown() override { BASS_Free(); }

    // Plays the station by the player's rule with the recorder attached throughout: `before`,
    // then the fault, then `after`; what the sink heard.
    timesignal::Analysis Listen(std::chrono::seconds before, const std::function<void()> &fault,
                                std::chrono::seconds after) {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        const std::string wav = ::testing::TempDir() + "engine-continuity-" + name + ".wav";
        auto recording = sink_->startRecording(wav);
        EXPECT_TRUE(recording.ok()) << recording.error();
        const uint32_t chan =
            BASS_StreamCreateURL(station_->plsUrl().c_str(), 0, 0, nullptr, nullptr);
        EXPECT_NE(chan, 0u) << BASS_ErrorGetCode();
        EXPECT_TRUE(waitUntil(10s, [&] { return enginetest::bufferedEnough(chan); }));
        EXPECT_TRUE(BASS_ChannelPlay(chan, 0)) << BASS_ErrorGetCode();
        std::this_thread::sleep_for(before);
        fault();
        std::this_thread::sleep_for(after);
        EXPECT_TRUE(recording.stop());
        EXPECT_TRUE(BASS_StreamFree(chan));
        timesignal::Analysis heard = timesignal::analyseFile(wav);
        EXPECT_TRUE(heard.error.empty()) << heard.error;
        EXPECT_GE(heard.firstSoundSeconds, 0) << "nothing was heard";
        std::cout << "heard: " << Story(heard) << "\n";
        return heard;
    }

    std::unique_ptr<loopback::SoundSink> sink_;
    std::unique_ptr<stationsim::Station> station_;
};

std::string SettingName(const ::testing::TestParamInfo<Setting> &info) {
    return std::string(loopback::nameOf(std::get<0>(info.param))) +
           std::to_string(std::get<1>(info.param));
}

// Under the sanitizers one quality shows the same paths.
#ifdef DIZOD_SANITIZED
const auto qualities = ::testing::Values(128);
#else
const auto qualities = ::testing::Values(96, 128);
#endif

INSTANTIATE_TEST_SUITE_P(Servers, EngineContinuity,
                         ::testing::Combine(::testing::Values(SoundServer::pulseAudio,
                                                              SoundServer::pipeWire),
                                            qualities),
                         SettingName);

TEST_P(EngineContinuity, AMinuteOfPlayIsHeardWholeAndOnce) {
    const auto heard = Listen(
        30s, [] {}, 30s);
    EXPECT_TRUE(heard.silences.empty()) << Story(heard);
    EXPECT_TRUE(heard.joins.empty()) << Story(heard);
}

TEST_P(EngineContinuity, ADroppedConnectionIsNeitherHeardNorRepeated) {
    const auto heard = Listen(
        15s, [this] { station_->cutListeners(); }, 15s);
    EXPECT_TRUE(heard.silences.empty()) << Story(heard);
    EXPECT_LT(heard.repeatedMs, 20) << Story(heard);
    EXPECT_LT(heard.skippedMs, 20) << Story(heard);
    EXPECT_NEAR(DelayChangeMs(heard), 0, 20) << Story(heard);
}

TEST_P(EngineContinuity, AStallOfThreeSecondsIsNotHeard) {
    const auto heard = Listen(
        15s, [this] { station_->stallListeners(3s); }, 15s);
    EXPECT_TRUE(heard.silences.empty()) << Story(heard);
    EXPECT_LT(heard.repeatedMs, 20) << Story(heard);
    EXPECT_LT(heard.skippedMs, 20) << Story(heard);
    EXPECT_NEAR(DelayChangeMs(heard), 0, 20) << Story(heard);
}

// The whole path silent: the second connection gets nothing either, and the buffer alone
// bridges it, with room to spare even on a machine busy with the sanitizers.
TEST_P(EngineContinuity, AStallOfTheWholePathIsNotHeard) {
    const auto heard = Listen(
        15s, [this] { station_->stallListeners(2s, true); }, 15s);
    EXPECT_TRUE(heard.silences.empty()) << Story(heard);
    EXPECT_LT(heard.repeatedMs, 20) << Story(heard);
    EXPECT_LT(heard.skippedMs, 20) << Story(heard);
}

// Longer than the buffer holds, the whole path silent: the station's sound is lost meanwhile, and
// what the old connection then brings all at once is seconds old. Played, it would keep the player
// that much further behind live for good; the player joins where it was and plays on at its usual
// delay instead.
TEST_P(EngineContinuity, AnOutageLongerThanTheBufferIsNotPlayedLate) {
    const auto heard = Listen(
        15s, [this] { station_->stallListeners(9s, true); }, 20s);
    EXPECT_EQ(
        std::ranges::count_if(heard.joins, [](const auto &join) { return join.skippedMs > 1000; }),
        1)
        << Story(heard);
    EXPECT_EQ(heard.silences.size(), 1u) << Story(heard);
    EXPECT_TRUE(heard.clicks.empty()) << Story(heard);
    EXPECT_LT(heard.repeatedMs, 20) << Story(heard);
    // Back at its usual delay, or a little nearer live where a busy machine started its sound late.
    EXPECT_LE(DelayChangeMs(heard), 100) << Story(heard);
    EXPECT_GE(DelayChangeMs(heard), -500) << Story(heard);
}

// Between batches the stream's data waits in its socket, unread; a connection that the server
// resets (a cut) or closes (its source restarting) meanwhile is replaced at once all the same,
// not at the next batch, up to a second later.
TEST_P(EngineContinuity, AConnectionEndedBetweenBatchesIsReplacedAtOnce) {
    const uint32_t chan = BASS_StreamCreateURL(station_->plsUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    EXPECT_TRUE(waitUntil(10s, [&] { return enginetest::bufferedEnough(chan); }));
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));
    for (const auto &end : {std::function<void()>([this] { station_->cutListeners(); }),
                            std::function<void()>([this] { station_->restartSource(1s); })}) {
        // A connection that has played this long is replaced without a pause.
        std::this_thread::sleep_for(11s);
        const int connections = station_->connections();
        const auto ended = std::chrono::steady_clock::now();
        end();
        ASSERT_TRUE(waitUntil(5s, [&] { return station_->connections() > connections; }));
        EXPECT_LT(std::chrono::steady_clock::now() - ended, 150ms);
    }
    EXPECT_TRUE(BASS_StreamFree(chan));
}

// The source's own lost seconds cannot be heard; the new source is joined once, without a click,
// and the player is no further behind live than before.
TEST_P(EngineContinuity, ARestartedSourceIsJoinedOnceWithoutAClick) {
    constexpr std::chrono::milliseconds outage = 3s;
    const auto heard = Listen(
        15s, [this, outage] { station_->restartSource(outage); }, 15s);
    // PipeWire's server, a second or so after a stream's sound comes back from running dry, at
    // times shifts it by up to about twenty milliseconds: not a join of the stream's.
    EXPECT_EQ(std::ranges::count_if(heard.joins,
                                    [](const auto &join) { return std::abs(join.changeMs) > 40; }),
              1)
        << Story(heard);
    EXPECT_TRUE(heard.clicks.empty()) << Story(heard);
    EXPECT_LT(heard.repeatedMs, 20) << Story(heard);
    EXPECT_LE(DelayChangeMs(heard), 20) << Story(heard);
    EXPECT_GE(DelayChangeMs(heard), -static_cast<double>(outage.count()) - 500.0) << Story(heard);
}

} // namespace
