// The engine against the station simulator on loopback, driven through Bass.h as the player
// drives it.
#include "Bass.h"
#include "EngineLifetime.h"
#include "EngineTestSupport.h"
#include "StationHeaders.h"
#include "StationSim.h"
#include "ToneStation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using enginetest::checkPlayerSession;
using enginetest::MetaRecorder;
using testsupport::waitUntil;

namespace {

// Starts from the shared tone configuration at `kbps` and overrides only the kind of answer, so
// tests that compare ICY with HTTP answers differ in nothing else but the bitrate they ask for.
stationsim::StationConfig toneStation(stationsim::Answer answer, int kbps = 128) {
    stationsim::StationConfig config = testsupport::ToneStation(kbps);
    config.answer = answer;
    return config;
}

// Opens the engine on device 0, which is BASS's "no sound" device, so these tests need no sound
// server. TearDown expects BASS_Free to succeed, so a test on this fixture must leave the engine
// initialised: a second free would fail.
class EngineStation : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(playback::OpenEngine(0)) << BASS_ErrorGetCode(); }
    void TearDown() override { EXPECT_TRUE(BASS_Free()); }
};

TEST_F(EngineStation, IcyStationBehindPlaylistPlaysWithNameTitleAndSyncs) {
    stationsim::Station station(toneStation(stationsim::Answer::Icy));
    const uint32_t chan =
        BASS_StreamCreateURL(station.plsUrl().c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    // The session check frees `chan` itself and goes on to prove that the handle is dead, so
    // nothing after this call may use the stream.
    checkPlayerSession(chan, BASS_TAG_ICY, "ICY 200 OK",
                       [&](const std::string &title) { station.setTitle(title); });
    // The simulator notices the closed connection in its own time, so the count is polled rather
    // than compared once.
    EXPECT_TRUE(waitUntil(5s, [&] { return station.streamClients() == 0; }));
}

// The size expected below is 96000 / 8 * 5 = 60000 bytes; at the helper's default of 128 kbps the
// same rule would give 80000, so a fixed buffer size would not pass for both.
TEST_F(EngineStation, HttpAnswerGivesTheHttpListAndTheBufferSizeFollowsTheBitrate) {
    stationsim::Station station(toneStation(stationsim::Answer::Http, 96));
    const uint32_t chan =
        BASS_StreamCreateURL(station.m3uUrl().c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();

    const auto http = playback::TagLines(BASS_ChannelGetTags(chan, BASS_TAG_HTTP));
    EXPECT_EQ(http.at(0), "HTTP/1.0 200 OK");
    EXPECT_NE(std::find(http.begin(), http.end(), "icy-name:Dizod Evod Erizud"), http.end());
    EXPECT_EQ(BASS_ChannelGetTags(chan, BASS_TAG_ICY), nullptr);
    // 5 s of 96 kbps.
    EXPECT_EQ(BASS_StreamGetFilePosition(chan, BASS_FILEPOS_END), 60000u);
    EXPECT_TRUE(waitUntil(10s, [&] { return enginetest::bufferedEnough(chan); }));
    EXPECT_TRUE(BASS_StreamFree(chan));
}

TEST_F(EngineStation, NeverAnsweringServerTimesOutAndAbortCreateEndsTheWait) {
    stationsim::Station station(testsupport::ToneStation(128, stationsim::Fault::NeverAnswer));
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 1000);
    EXPECT_EQ(BASS_StreamCreateURL(station.streamUrl().c_str(), 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_TIMEOUT);
    // Raised well above the abort's 300 ms, so that the second create can only end early through
    // the abort. The 3 s bound below lies between the two and tells them apart.
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 5000);

    // The create blocks the test's thread, so the abort has to come from another one, after a
    // pause that lets the create get under way.
    std::thread aborter([] {
        std::this_thread::sleep_for(300ms);
        BASS_StreamAbortCreate();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(BASS_StreamCreateURL(station.streamUrl().c_str(), 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ABORTED);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // The checks above are EXPECTs because an early return would destroy a thread that is still
    // joinable, which ends the whole program.
    aborter.join();
}

TEST_F(EngineStation, PlaylistIsRefusedWhenTheOptionIsOff) {
    stationsim::Station station(toneStation(stationsim::Answer::Icy));
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 0);
    EXPECT_EQ(BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
}

// A plain TEST without the fixture, since it needs to start uninitialised and makes its own init
// and free calls.
TEST(EngineLifecycle, CallsOutsideAnInitialisedEngineFailWithoutHarm) {
    EXPECT_EQ(BASS_GetVersion() >> 16, 0x0204u);
    EXPECT_FALSE(BASS_Free());
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_EQ(BASS_StreamCreateURL("http://127.0.0.1:1/", 0, 0, nullptr, nullptr), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    // The refused device must leave the engine uninitialised, or the init on device 0 below would
    // fail with BASS_ERROR_ALREADY.
    EXPECT_FALSE(BASS_Init(7, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_DEVICE);

    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_FALSE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
    EXPECT_FALSE(BASS_StreamFree(0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_StreamGetFilePosition(0, BASS_FILEPOS_CURRENT), UINT64_MAX);
    EXPECT_EQ(BASS_ChannelGetTags(0, BASS_TAG_META), nullptr);
    EXPECT_FALSE(BASS_ChannelPlay(0, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_FALSE(BASS_SetConfig(9999, 1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_TRUE(BASS_Free());
    // A nonzero handle after the free gives BASS_ERROR_INIT, whereas the bad handle above gave
    // BASS_ERROR_HANDLE: the engine's state is checked before the handle.
    EXPECT_FALSE(BASS_ChannelPlay(0x10001, 0));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
}

} // namespace
