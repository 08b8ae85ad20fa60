// The sound server restarting while a station plays, as desktops restart theirs after an update
// or to mend a device: the engine comes back by itself, at live, without a click, and says when
// no sound has been made for a second and when it is again; and a close during the outage is
// prompt.
#include "Bass.h"
#include "EngineTestSupport.h"
#include "NetworkOptions.h"
#include "PipeWireSink.h"
#include "SoundSink.h"
#include "StationSim.h"
#include "TimeSignalAnalysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using loopback::SoundServer;
using testsupport::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// What the stream's device sync said, and when.
struct DeviceNews {
    struct Item {
        std::uint32_t data;
        Clock::time_point at;
    };
    static void proc(std::uint32_t, std::uint32_t, std::uint32_t data, void *user) {
        auto *self = static_cast<DeviceNews *>(user);
        std::lock_guard lock(self->mutex);
        self->items.push_back({data, Clock::now()});
    }
    std::vector<Item> said() {
        std::lock_guard lock(mutex);
        return items;
    }
    std::mutex mutex;
    std::vector<Item> items;
};

struct Restart {
    std::string name;
    SoundServer server;
    // Only pipewire-pulse, PulseAudio's server in PipeWire, restarts; PipeWire itself stays.
    bool pulseServerOnly = false;
    // Played through SDL2's PulseAudio driver, as the engine plays when SDL_AUDIODRIVER names one.
    bool throughSdl = false;
};

class EngineServerRestart : public ::testing::TestWithParam<Restart> {
  protected:
    void SetUp() override {
        if (!loopback::installed(GetParam().server)) {
            GTEST_SKIP() << loopback::nameOf(GetParam().server) << " is not installed";
        }
        sink_ = loopback::startSoundSink(GetParam().server);
        ASSERT_TRUE(sink_->ok()) << sink_->error();
        stationsim::StationConfig config;
        config.mp3File = std::string(STATION_SIM_FIXTURES) + "/time-signal-128k.mp3";
        config.live = true;
        station_ = std::make_unique<stationsim::Station>(config);
        if (GetParam().throughSdl) {
            setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
        }
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
        playback::SetNetworkOptions();
    }

    void TearDown() override {
        BASS_Free();
        unsetenv("SDL_AUDIODRIVER");
    }

    std::string Wav(const std::string &part) const {
        return ::testing::TempDir() + "engine-restart-" + GetParam().name + "-" + part + ".wav";
    }

    uint32_t Play() {
        const uint32_t chan =
            BASS_StreamCreateURL(station_->plsUrl().c_str(), 0, 0, nullptr, nullptr);
        EXPECT_NE(chan, 0u) << BASS_ErrorGetCode();
        EXPECT_TRUE(waitUntil(10s, [&] { return enginetest::bufferedEnough(chan); }));
        EXPECT_TRUE(BASS_ChannelPlay(chan, 0)) << BASS_ErrorGetCode();
        return chan;
    }

    void StopServer() {
        if (GetParam().pulseServerOnly) {
            static_cast<loopback::PipeWireSink &>(*sink_).stopPulseServer();
        } else {
            sink_->stopServer();
        }
    }

    bool StartServer() {
        return GetParam().pulseServerOnly
                   ? static_cast<loopback::PipeWireSink &>(*sink_).startPulseServer()
                   : sink_->startServer();
    }

    std::unique_ptr<loopback::SoundSink> sink_;
    std::unique_ptr<stationsim::Station> station_;
};

std::string RestartName(const ::testing::TestParamInfo<Restart> &info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Servers, EngineServerRestart,
                         ::testing::Values(Restart{"PulseAudio", SoundServer::pulseAudio},
                                           Restart{"PipeWire", SoundServer::pipeWire},
                                           Restart{"PipeWirePulse", SoundServer::pipeWire, true},
                                           Restart{"PulseAudioThroughSdl", SoundServer::pulseAudio,
                                                   false, true}),
                         RestartName);

// Recorded before the outage and after it, each recording against the station's own time: the
// delay behind live is each recording's start plus its offset, so that their difference is how
// much further behind the sound came back.
TEST_P(EngineServerRestart, TheSoundComesBackByItselfAtLiveWithoutAClick) {
    auto before = sink_->startRecording(Wav("before"));
    ASSERT_TRUE(before.ok()) << before.error();
    const auto beforeStarted = Clock::now();
    const uint32_t chan = Play();
    DeviceNews news;
    ASSERT_NE(BASS_ChannelSetSync(chan, BASS_SYNC_DEV_FAIL, 0, &DeviceNews::proc, &news), 0u);
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(before.stop());

    const auto stopped = Clock::now();
    StopServer();
    // SDL notices a server gone only some 0.5-0.75 s later.
    std::this_thread::sleep_for(2s);
    const auto starting = Clock::now();
    ASSERT_TRUE(StartServer()) << sink_->error();
    auto after = sink_->startRecording(Wav("after"));
    ASSERT_TRUE(after.ok()) << after.error();
    const auto back = Clock::now();
    std::this_thread::sleep_for(6s);
    ASSERT_TRUE(after.stop());
    EXPECT_TRUE(BASS_StreamFree(chan));

    // Told once of the silence, a second into it, and once of the sound's return.
    const auto said = news.said();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].data, 0u);
    EXPECT_GT(said[0].at - stopped, 900ms);
    EXPECT_LT(said[0].at, starting);
    EXPECT_EQ(said[1].data, 1u);
    EXPECT_GT(said[1].at, starting);
    EXPECT_LT(said[1].at - back, 1s);

    const auto played = timesignal::analyseFile(Wav("before"));
    const auto heard = timesignal::analyseFile(Wav("after"));
    ASSERT_TRUE(played.error.empty() && heard.error.empty()) << played.error << heard.error;
    ASSERT_FALSE(played.segments.empty()) << "nothing was heard before the restart";
    ASSERT_GE(heard.firstSoundSeconds, 0) << "nothing was heard after the restart";
    EXPECT_LT(heard.firstSoundSeconds, 1.0) << "the sound came back late";
    EXPECT_TRUE(heard.silences.empty()) << heard.silences.front().startSeconds << " s";
    EXPECT_TRUE(heard.clicks.empty()) << heard.clicks.front().atSeconds << " s";
    ASSERT_FALSE(heard.segments.empty());
    const double recordingsApartMs =
        std::chrono::duration<double, std::milli>(back - beforeStarted).count();
    const double furtherBehindMs =
        recordingsApartMs + heard.segments.front().offsetMs - played.segments.back().offsetMs;
    EXPECT_LT(furtherBehindMs, 500) << "the sound came back behind live";
    // What the server held when it went is lost with it, and no more: about its buffer's length.
    EXPECT_GT(furtherBehindMs, -1500) << "more of the station was skipped than the server held";
}

TEST_P(EngineServerRestart, AFreeDuringTheOutageIsPrompt) {
    Play();
    std::this_thread::sleep_for(2s);
    StopServer();
    std::this_thread::sleep_for(700ms);
    const auto started = Clock::now();
    EXPECT_TRUE(BASS_Free());
    EXPECT_LT(Clock::now() - started, 1s);
}

} // namespace
