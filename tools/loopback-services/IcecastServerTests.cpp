// The real Icecast fed by ffmpeg, as the tests and the bench use it: each mount's tone and name,
// the playlist, and a title change that reaches listeners as it was sent.
#include "HttpGet.h"
#include "IcecastServer.h"
#include "TempDir.h"
#include "ToneAnalysis.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace loopback;
using namespace testsupport;

TEST(IcecastServer, EachMountServesItsToneAsMp3WithItsName) {
    if (!IcecastServer::installed()) {
        GTEST_SKIP() << "icecast2 or ffmpeg is not installed";
    }
    const std::vector<IcecastMount> mounts = {{"/first.mp3", 440, 128, "Dizod Evod Erizud"},
                                              {"/second.mp3", 660, 96, "Zweiter Kanal"}};
    IcecastServer server(mounts);
    ASSERT_TRUE(server.ok()) << server.error();
    TempDir dir("dizod-icecast-test");

    for (const IcecastMount &mount : mounts) {
        // Two seconds of audio at the mount's bitrate: the burst and what follows it.
        const httpget::Response response =
            httpget::Get(server.mountUrl(mount.mount), {.maxBody = mount.bitrateKbps * 250u});
        EXPECT_EQ(response.status, 200) << mount.mount;
        EXPECT_EQ(response.value("Content-Type"), "audio/mpeg");
        EXPECT_EQ(response.value("icy-name"), mount.name);

        const std::filesystem::path file = dir.path() / "received.mp3";
        std::ofstream(file, std::ios::binary) << response.body;
        const ToneInfo info = analyseWav(file.string());
        ASSERT_TRUE(info.error.empty()) << info.error;
        EXPECT_NEAR(info.frequencyHz, mount.frequency, 3.0) << mount.mount;
    }
}

TEST(IcecastServer, ServesThePlaylistAndChangesTheTitle) {
    if (!IcecastServer::installed()) {
        GTEST_SKIP() << "icecast2 or ffmpeg is not installed";
    }
    IcecastServer server({IcecastMount{}});
    ASSERT_TRUE(server.ok()) << server.error();

    const httpget::Response playlist = httpget::Get(server.plsUrl(), {.maxBody = 65536});
    EXPECT_EQ(playlist.status, 200);
    EXPECT_NE(playlist.body.find("File1=" + server.mountUrl("/live.mp3") + "\n"), std::string::npos)
        << playlist.body;

    // The UTF-8 bytes reach listeners as they are. A new listener first gets the burst with the
    // title it was sent under, then the new one: read the burst and a bit beyond.
    const std::string title = "Zoë & Ünïcode – 東京";
    ASSERT_TRUE(server.setTitle("/live.mp3", title));
    const std::string block = "StreamTitle='" + title + "';";
    const httpget::Response stream = httpget::Get(
        server.mountUrl("/live.mp3"),
        {.icyMetadata = true, .maxBody = 65536 + 48000, .onBody = [&](const std::string &body) {
             return body.find(block) == std::string::npos;
         }});
    EXPECT_NE(stream.body.find(block), std::string::npos);

    EXPECT_FALSE(server.setTitle("/missing.mp3", title));
}

} // namespace
