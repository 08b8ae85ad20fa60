// The engine's default device against real sound servers, PulseAudio and PipeWire alike, recorded
// at their null sink: what is heard, from the first sound on.
#include "Bass.h"
#include "Buffering.h"
#include "EngineLifetime.h"
#include "EngineTestSupport.h"
#include "IcecastServer.h"
#include "NetworkOptions.h"
#include "RecordingWindow.h"
#include "SoundSink.h"
#include "StationSim.h"
#include "ToneAnalysis.h"
#include "ToneStation.h"
#include "Worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using loopback::SoundServer;
using testsupport::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// The tone from Icecast's source never loops, so its phase runs on unbroken.
const loopback::IcecastMount toneMount{"/live.mp3", 440, 128, "Tone"};

class EngineSound : public ::testing::TestWithParam<SoundServer> {
  protected:
    void SetUp() override {
        if (!loopback::installed(GetParam())) {
            GTEST_SKIP() << loopback::nameOf(GetParam()) << " is not installed";
        }
        sink_ = loopback::startSoundSink(GetParam());
        ASSERT_TRUE(sink_->ok()) << sink_->error();
    }

    void TearDown() override {
        BASS_Free();
        BASS_SetVolume(1);
    }

    std::string Wav(const std::string &name) const {
        return ::testing::TempDir() + "engine-sound-" + loopback::nameOf(GetParam()) + "-" + name +
               ".wav";
    }

    // A stream of `url` played by the player's rule, or 0.
    static uint32_t Play(const std::string &url) {
        const uint32_t chan = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
        EXPECT_NE(chan, 0u) << BASS_ErrorGetCode();
        EXPECT_TRUE(waitUntil(10s, [&] { return enginetest::bufferedEnough(chan); }));
        EXPECT_TRUE(BASS_ChannelPlay(chan, 0)) << BASS_ErrorGetCode();
        return chan;
    }

    // Icecast's tone on `mount`, the engine on the default device and a recording of the sink into
    // Wav(name).
    void StartToneAndRecording(const std::string &name,
                               const loopback::IcecastMount &mount = toneMount) {
        if (!loopback::IcecastServer::installed()) {
            GTEST_SKIP() << "icecast2 is not installed";
        }
        icecast_ =
            std::make_unique<loopback::IcecastServer>(std::vector<loopback::IcecastMount>{mount});
        ASSERT_TRUE(icecast_->ok()) << icecast_->error();
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        playback::SetNetworkOptions();
        recording_.emplace(sink_->startRecording(Wav(name)));
        ASSERT_TRUE(recording_->ok()) << recording_->error();
    }

    std::string ToneUrl() const { return icecast_->mountUrl(toneMount.mount); }

    std::unique_ptr<loopback::SoundSink> sink_;
    std::unique_ptr<loopback::IcecastServer> icecast_;
    std::optional<loopback::Recording> recording_;
};

std::string ServerName(const ::testing::TestParamInfo<SoundServer> &info) {
    return loopback::nameOf(info.param);
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineSound,
                         ::testing::Values(SoundServer::pulseAudio, SoundServer::pipeWire),
                         ServerName);

TEST_P(EngineSound, DefaultDevicePlaysTheStationsTone) {
    stationsim::Station station(testsupport::ToneStation(128));
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    playback::SetNetworkOptions();
    const uint32_t chan =
        BASS_StreamCreateURL(station.plsUrl().c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));

    const std::string wav = Wav("tone");
    auto recording = sink_->startRecording(wav);
    ASSERT_TRUE(recording.ok()) << recording.error();
    std::this_thread::sleep_for(2500ms);
    ASSERT_TRUE(recording.stop());
    EXPECT_TRUE(BASS_Free());

    const auto tone = testsupport::analyseWav(wav);
    ASSERT_TRUE(tone.error.empty()) << tone.error;
    EXPECT_NEAR(tone.frequencyHz, 660.0, 10.0);
    // The fixture peaks at -27.5 dBFS (rms 0.03); a dropped or garbled output shows far below.
    EXPECT_GT(tone.rms, 0.015);
}

// The playback streams the sound server holds for its clients, or nullopt when pactl fails.
std::optional<int> serverStreams() {
    FILE *pactl = popen("pactl list short sink-inputs", "r");
    if (pactl == nullptr) {
        return std::nullopt;
    }
    int lines = 0;
    for (int c = std::fgetc(pactl); c != EOF; c = std::fgetc(pactl)) {
        lines += c == '\n' ? 1 : 0;
    }
    return pclose(pactl) == 0 ? std::optional(lines) : std::nullopt;
}

// The sound server's stream is set up while a station is being reached, so that its start does
// not follow the network; but a device held open for nothing would keep the sound card awake.
TEST_P(EngineSound, TheDeviceIsReadiedWhileAStreamIsOnItsWayAndReleasedWhenNoneIs) {
    if (GetParam() == loopback::SoundServer::pipeWire)
        GTEST_SKIP() << "PipeWire's server at times keeps the stream of an aborted create";
    stationsim::Station silentStation(
        testsupport::ToneStation(128, stationsim::Fault::NeverAnswer));
    stationsim::Station station(testsupport::ToneStation(128));
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    playback::SetNetworkOptions();
    EXPECT_EQ(serverStreams(), 0);

    auto attempt = std::async(std::launch::async, [&] {
        return BASS_StreamCreateURL(silentStation.plsUrl().c_str(), 0, 0, nullptr, nullptr);
    });
    EXPECT_TRUE(waitUntil(5s, [] { return serverStreams() == 1; }));
    BASS_StreamAbortCreate();
    EXPECT_EQ(attempt.get(), 0u);
    EXPECT_TRUE(waitUntil(5s, [] { return serverStreams() == 0; })) << "a failed create";

    const uint32_t chan = BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    EXPECT_EQ(serverStreams(), 1);
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));
    EXPECT_EQ(serverStreams(), 1);
    ASSERT_TRUE(BASS_StreamFree(chan));
    EXPECT_TRUE(waitUntil(5s, [] { return serverStreams() == 0; })) << "a freed stream";
    EXPECT_TRUE(BASS_Free());
}

// Each start is heard whole: no gap and no click from the first sound on, while the output
// settles into its long buffer. Under the sanitizers a few starts show the same path.
TEST_P(EngineSound, EveryStartSoundsWithoutAGapOrAJumpInPhase) {
#ifdef DIZOD_SANITIZED
    constexpr int starts = 3;
#else
    constexpr int starts = 20;
#endif
    // A click that moves the phase shows as tens of degrees; the tone's own wobble through the
    // codec and the servers' resamplers stays within a few.
    constexpr double largestSteadyPhaseDegrees = 15;
    ASSERT_NO_FATAL_FAILURE(StartToneAndRecording("starts"));
    if (IsSkipped()) {
        return;
    }
    for (int start = 0; start < starts; ++start) {
        const uint32_t chan = Play(ToneUrl());
        // Past the moment the output holds its long buffer.
        std::this_thread::sleep_for(1200ms);
        EXPECT_TRUE(BASS_StreamFree(chan));
        std::this_thread::sleep_for(400ms);
    }
    ASSERT_TRUE(recording_->stop());

    const auto found = testsupport::soundStretches(Wav("starts"), 0.25, 0.02);
    ASSERT_TRUE(found.error.empty()) << found.error;
    EXPECT_EQ(found.stretches.size(), static_cast<std::size_t>(starts));
    int gaps = 0;
    int jumps = 0;
    double longestGapMs = 0;
    double largestJump = 0;
    for (const auto &stretch : found.stretches) {
        SCOPED_TRACE("the start heard at " + std::to_string(stretch.startSeconds) + " s");
        EXPECT_EQ(stretch.longestGapMs, 0) << "at +" << stretch.gapAtSeconds << " s";
        EXPECT_LT(stretch.largestPhaseJumpDegrees, largestSteadyPhaseDegrees)
            << "at +" << stretch.phaseJumpAtSeconds << " s";
        gaps += stretch.longestGapMs > 0 ? 1 : 0;
        jumps += stretch.largestPhaseJumpDegrees >= largestSteadyPhaseDegrees ? 1 : 0;
        longestGapMs = std::max(longestGapMs, stretch.longestGapMs);
        largestJump = std::max(largestJump, stretch.largestPhaseJumpDegrees);
    }
    std::printf("%s: %d starts, %d with a gap (longest %.1f ms), %d with a jump in phase "
                "(largest %.1f degrees)\n",
                loopback::nameOf(GetParam()), starts, gaps, longestGapMs, jumps, largestJump);
}

// A station at 48 kHz is converted to the output's 44.1 kHz as it plays: heard at its own pitch
// (played unconverted it would sound 9 % high), whole and without a click.
TEST_P(EngineSound, AStationAtAnotherRateIsHeardAtItsOwnPitch) {
    loopback::IcecastMount mount = toneMount;
    mount.sampleRate = 48000;
    ASSERT_NO_FATAL_FAILURE(StartToneAndRecording("48k", mount));
    if (IsSkipped()) {
        return;
    }
    const uint32_t chan = Play(icecast_->mountUrl(mount.mount));
    std::this_thread::sleep_for(2000ms);
    EXPECT_TRUE(BASS_StreamFree(chan));
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(recording_->stop());

    const auto tone = testsupport::analyseWav(Wav("48k"));
    ASSERT_TRUE(tone.error.empty()) << tone.error;
    EXPECT_NEAR(tone.frequencyHz, 440.0, 5.0);
    const auto found = testsupport::soundStretches(Wav("48k"), 0.25, 0.02);
    ASSERT_TRUE(found.error.empty()) << found.error;
    ASSERT_EQ(found.stretches.size(), 1u);
    EXPECT_LT(found.stretches[0].largestPhaseJumpDegrees, 15)
        << "at +" << found.stretches[0].phaseJumpAtSeconds;
    // No dip from the first loud step to the last. A stream joined mid-way may open on a granule
    // of faint noise, some 60 dB down, which the stretch's own gap count would take as sound.
    const auto levels = testsupport::rmsSteps(Wav("48k"), 0.005);
    const double full = *std::max_element(levels.begin(), levels.end());
    const auto loud = [full](double rms) { return rms > full / 2; };
    const auto first = std::find_if(levels.begin(), levels.end(), loud);
    const auto last = std::find_if(levels.rbegin(), levels.rend(), loud).base();
    EXPECT_GT((last - first) * 0.005, 1.8);
    EXPECT_EQ(std::find_if_not(first, last, loud), last) << "a dip in the tone";
}

// The first step of `stepSeconds` from `from` whose level is below `level`, or -1.
int FirstStepBelow(const std::vector<double> &steps, std::size_t from, double level) {
    for (std::size_t step = from; step < steps.size(); ++step) {
        if (steps[step] < level) {
            return static_cast<int>(step);
        }
    }
    return -1;
}

// The volume is the server's own volume of the stream, so a change is heard at once rather than
// after the 0.74 s the server holds; it holds for the next stream, set while none played.
TEST_P(EngineSound, AVolumeChangeIsHeardAtOnceAndHoldsForTheNextStream) {
#ifdef DIZOD_SANITIZED
    // A delay measured at the sink: under the sanitizers' load it says nothing about the output.
    GTEST_SKIP() << "measured in the build without sanitizers";
#endif
    constexpr double step = 0.005;
    ASSERT_NO_FATAL_FAILURE(StartToneAndRecording("volume"));
    if (IsSkipped()) {
        return;
    }
    uint32_t chan = Play(ToneUrl());
    const auto played = Clock::now();
    std::this_thread::sleep_for(800ms);
    const auto changed = Clock::now();
    ASSERT_TRUE(BASS_SetVolume(0.25f));
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(BASS_StreamFree(chan));
    std::this_thread::sleep_for(400ms);
    ASSERT_TRUE(BASS_SetVolume(0.5f));
    chan = Play(ToneUrl());
    std::this_thread::sleep_for(800ms);
    EXPECT_TRUE(BASS_StreamFree(chan));
    ASSERT_TRUE(recording_->stop());

    const auto levels = testsupport::rmsSteps(Wav("volume"), step);
    const auto quiet = [](double rms) { return rms < 1e-3; };
    const auto first = std::find_if_not(levels.begin(), levels.end(), quiet) - levels.begin();
    ASSERT_LT(first + 100, static_cast<std::ptrdiff_t>(levels.size())) << "nothing heard";
    // The level over the first half second, past the decoder's first granule.
    const auto full = levels[static_cast<std::size_t>(first) + 50];
    // Halfway between full and a quarter, in amplitude.
    const int lower = FirstStepBelow(levels, static_cast<std::size_t>(first) + 5, full * 0.625);
    ASSERT_GE(lower, 0);
    // The first sound came a few milliseconds after the play call; the rest is the delay.
    const double heardAfter = (lower - first) * step;
    const double delayMs =
        (heardAfter - std::chrono::duration<double>(changed - played).count()) * 1000;
    std::printf("%s: a volume change heard %.0f ms after it was made\n",
                loopback::nameOf(GetParam()), delayMs);
    EXPECT_LT(delayMs, 200);
    EXPECT_NEAR(levels[static_cast<std::size_t>(lower) + 20] / full, 0.25, 0.03);

    // The next stream, after a silence, starts at the volume set while none played.
    const auto silent = std::find_if(levels.begin() + lower, levels.end(), quiet);
    const auto next = std::find_if_not(silent, levels.end(), quiet);
    ASSERT_LT(next + 50, levels.end()) << "the second stream was not heard";
    EXPECT_NEAR(*(next + 50) / full, 0.5, 0.05);
}

// A device that cannot start fails the play with an error instead of a silence; once the device
// is back, the same stream plays.
TEST_P(EngineSound, APlayTheSoundServerCannotStartFailsWithTheDriverError) {
    stationsim::Station station(testsupport::ToneStation(128));
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    playback::SetNetworkOptions();
    const uint32_t chan = BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();

    sink_->stopServer();
    EXPECT_FALSE(BASS_ChannelPlay(chan, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DRIVER);

    sink_.reset();
    sink_ = loopback::startSoundSink(GetParam());
    ASSERT_TRUE(sink_->ok()) << sink_->error();
    const std::string wav = Wav("back");
    auto recording = sink_->startRecording(wav);
    ASSERT_TRUE(recording.ok()) << recording.error();
    EXPECT_TRUE(BASS_ChannelPlay(chan, 0)) << BASS_ErrorGetCode();
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(recording.stop());
    EXPECT_NEAR(testsupport::analyseWav(wav).frequencyHz, 660.0, 10.0);
}

// The worker reports a play the device cannot start as a failure, with the engine's code, and
// never as playing. The sound server goes once the stream is buffered, just before the play.
TEST_P(EngineSound, AWorkerWhosePlayCannotStartReportsTheFailure) {
    struct ServerGoesWhenBuffered : RecordingWindow {
        std::function<void()> go;
        void send(int code, std::intptr_t value) override {
            if (code == INFO_BUFFERING && go &&
                playback::BufferedEnough(static_cast<std::uint32_t>(value)))
                std::exchange(go, nullptr)();
            RecordingWindow::send(code, value);
        }
    } window;
    window.go = [this] { sink_->stopServer(); };
    stationsim::Station station(testsupport::ToneStation(96));
    ASSERT_TRUE(playback::OpenEngine(-1, &window)) << BASS_ErrorGetCode();
    playback::win = &window;
    playback::OpenURL(station.plsUrl().c_str());
    const std::vector<Report> reports = window.reports();
    ASSERT_FALSE(window.go) << "the stream was never buffered";
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), Number(INFO_FAILED, BASS_ERROR_DRIVER));
    EXPECT_EQ(std::count(reports.begin(), reports.end(), Number(INFO_PLAYING, 0)), 0);
    EXPECT_EQ(playback::chan.load(), 0u);
    window.close();
}

} // namespace
