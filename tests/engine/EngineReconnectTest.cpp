// An established stream whose connection drops comes back by itself, under the same handle.
#include "Bass.h"
#include "EngineLifetime.h"
#include "EngineTestSupport.h"
#include "StationSim.h"
#include "ToneStation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace std::chrono_literals;
using enginetest::MetaRecorder;
using testsupport::waitUntil;

namespace {

// Gives each test an open engine and a fresh station configuration, which the test may change
// before it builds its station.
class EngineReconnect : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(playback::OpenEngine(0));
        config_ = testsupport::ToneStation(128);
    }
    void TearDown() override { EXPECT_TRUE(BASS_Free()); }

    stationsim::StationConfig config_;
};

TEST_F(EngineReconnect, DroppedConnectionIsResumedAndTitlesKeepComing) {
    config_.fault = stationsim::Fault::DropAfterBytes;
    config_.dropAfter = 80000; // the burst, then about a second of real time
    // Each new connection's burst repeats what the last one brought; only the live stream's
    // progress beyond it is new.
    config_.live = true;
    stationsim::Station station(config_);
    const uint32_t chan = BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    MetaRecorder recorder;
    ASSERT_NE(BASS_ChannelSetSync(chan, BASS_SYNC_META, 0, &MetaRecorder::proc, &recorder), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));

    // The playlist, the first stream connection, then reconnections, each bringing the stream on.
    ASSERT_TRUE(waitUntil(20s, [&] {
        return station.requests() >= 4 &&
               BASS_StreamGetFilePosition(chan, BASS_FILEPOS_DOWNLOAD) > 150000u;
    }));
    const uint64_t taken = BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT);
    EXPECT_TRUE(waitUntil(
        5s, [&] { return BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT) > taken + 8000; }));

    station.setTitle("After The Drop");
    // The title comes with its music, the buffer's length after the network brought it.
    EXPECT_TRUE(waitUntil(20s, [&] { return recorder.last() == "StreamTitle='After The Drop';"; }));
    EXPECT_TRUE(BASS_StreamFree(chan));
}

TEST_F(EngineReconnect, FreeEndsTheRetriesAtOnceWhileTheServerStaysDown) {
    auto station = std::make_unique<stationsim::Station>(config_);
    const uint32_t chan = BASS_StreamCreateURL(station->plsUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));
    // Destroying the station takes the server away for good, so no retry can succeed.
    station.reset();
    // Gives the engine time to notice the loss and start retrying, so that the free meets it in
    // that state.
    std::this_thread::sleep_for(2s);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(BASS_StreamFree(chan));
    // The free has to interrupt the retries; one that waited for them to run out would break this
    // bound.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

} // namespace
