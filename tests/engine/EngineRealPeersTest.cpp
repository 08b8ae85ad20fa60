// The engine against a real Icecast server and, for sound, a real PulseAudio sink.
#include "Bass.h"
#include "EngineTestSupport.h"
#include "IcecastServer.h"
#include "PulseSink.h"
#include "StationSim.h"
#include "StreamRules.h"
#include "ToneAnalysis.h"
#include "ToneStation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using enginetest::checkPlayerSession;
using enginetest::MetaRecorder;
using testsupport::waitUntil;

namespace {

TEST(EngineIcecast, PlaylistStationPlaysWithNameTitlesAndSyncs) {
    if (!loopback::IcecastServer::installed()) {
        GTEST_SKIP() << "icecast2 is not installed";
    }
    loopback::IcecastServer icecast({{"/live.mp3", 440, 128, "Dizod Evod Erizud"}});
    ASSERT_TRUE(icecast.ok()) << icecast.error();
    ASSERT_TRUE(icecast.setTitle("/live.mp3", "Tone - First"));

    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    playback::SetNetworkOptions();
    const uint32_t chan =
        BASS_StreamCreateURL(icecast.plsUrl().c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    checkPlayerSession(chan, BASS_TAG_HTTP, "HTTP/1.0 200", [&](const std::string &title) {
        ASSERT_TRUE(icecast.setTitle("/live.mp3", title));
    });
    EXPECT_TRUE(BASS_Free());
}

TEST(EngineSound, DefaultDevicePlaysTheStationsTone) {
    if (!loopback::PulseSink::installed()) {
        GTEST_SKIP() << "pulseaudio is not installed";
    }
    loopback::PulseSink sink;
    ASSERT_TRUE(sink.ok()) << sink.error();

    stationsim::Station station(testsupport::ToneStation(128));

    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr)) << BASS_ErrorGetCode();
    playback::SetNetworkOptions();
    const uint32_t chan =
        BASS_StreamCreateURL(station.plsUrl().c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));

    const std::string wav = ::testing::TempDir() + "engine-sound.wav";
    auto recording = sink.startRecording(wav);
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
TEST(EngineSound, TheDeviceIsReadiedWhileAStreamIsOnItsWayAndReleasedWhenNoneIs) {
    if (!loopback::PulseSink::installed()) {
        GTEST_SKIP() << "pulseaudio is not installed";
    }
    loopback::PulseSink sink;
    ASSERT_TRUE(sink.ok()) << sink.error();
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

} // namespace

namespace {

// Formats other than MP3 go through the FFmpeg module.
TEST(EngineIcecast, AacVorbisAndOpusStreamsPlay) {
    if (!loopback::IcecastServer::installed()) {
        GTEST_SKIP() << "icecast2 is not installed";
    }
    loopback::IcecastServer icecast({
        {"/aac", 440, 96, "AAC", "aac", "audio/aac", "adts"},
        {"/vorbis.ogg", 440, 96, "Vorbis", "libvorbis", "application/ogg", "ogg"},
        {"/opus.ogg", 440, 96, "Opus", "libopus", "audio/ogg", "ogg"},
    });
    ASSERT_TRUE(icecast.ok()) << icecast.error();
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    playback::SetNetworkOptions();
    for (const char *mount : {"/aac", "/vorbis.ogg", "/opus.ogg"}) {
        const uint32_t chan =
            BASS_StreamCreateURL(icecast.mountUrl(mount).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(chan, 0u) << mount << ": " << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_ChannelPlay(chan, 0));
        const uint64_t taken = BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT);
        EXPECT_TRUE(waitUntil(5s, [&] {
            return BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT) > taken + 4000;
        })) << mount;
        EXPECT_TRUE(BASS_StreamFree(chan));
    }
    EXPECT_TRUE(BASS_Free());
}

} // namespace
