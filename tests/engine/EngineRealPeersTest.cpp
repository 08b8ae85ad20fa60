// The engine against a real Icecast server.
#include "Bass.h"
#include "EngineTestSupport.h"
#include "IcecastServer.h"
#include "NetworkOptions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;
using enginetest::checkPlayerSession;
using enginetest::MetaRecorder;
using testsupport::waitUntil;

namespace {

// Plays one MP3 mount through the checks shared with the other player sessions, with the server's
// titles changed as they go.
TEST(EngineIcecast, PlaylistStationPlaysWithNameTitlesAndSyncs) {
    if (!loopback::IcecastServer::installed()) {
        // The skip returns from the test before the engine is opened, so there is nothing to free.
        GTEST_SKIP() << "icecast2 is not installed";
    }
    loopback::IcecastServer icecast({{"/live.mp3", 440, 128, "Dizod Evod Erizud"}});
    ASSERT_TRUE(icecast.ok()) << icecast.error();
    // Set before the stream is opened, so the mount already has a title when the engine connects.
    ASSERT_TRUE(icecast.setTitle("/live.mp3", "Tone - First"));

    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    // Comes after BASS_Init and before the create, so that the stream is opened with these
    // options.
    playback::SetNetworkOptions();
    const uint32_t chan =
        BASS_StreamCreateURL(icecast.plsUrl().c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    // The function lets the session change the title on the server. An ASSERT inside it returns
    // from the function only, not from the whole test.
    checkPlayerSession(chan, BASS_TAG_HTTP, "HTTP/1.0 200", [&](const std::string &title) {
        ASSERT_TRUE(icecast.setTitle("/live.mp3", title));
    });
    EXPECT_TRUE(BASS_Free());
}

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
    // The mounts are played one after another, each stream freed before the next is opened.
    for (const char *mount : {"/aac", "/vorbis.ogg", "/opus.ogg"}) {
        const uint32_t chan =
            BASS_StreamCreateURL(icecast.mountUrl(mount).c_str(), 0, 0, nullptr, nullptr);
        ASSERT_NE(chan, 0u) << mount << ": " << BASS_ErrorGetCode();
        ASSERT_TRUE(BASS_ChannelPlay(chan, 0));
        const uint64_t taken = BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT);
        EXPECT_TRUE(waitUntil(5s, [&] {
            // At 96 kbit/s, or 12000 bytes per second, 4000 bytes are about a third of a second of
            // sound.
            return BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT) > taken + 4000;
        })) << mount;
        EXPECT_TRUE(BASS_StreamFree(chan));
    }
    EXPECT_TRUE(BASS_Free());
}

} // namespace
