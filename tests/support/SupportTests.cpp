#include "ChildProcess.h"
#include "IcecastServer.h"
#include "PulseSink.h"
#include "TempDir.h"
#include "ToneAnalysis.h"

#include <cmath>
#include <cstdlib>
#include <curl/curl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <thread>

namespace {

using namespace loopback;
using namespace testsupport;

struct Response {
    long code = 0;
    std::string contentType;
    std::string icyName;
    std::string body;
    std::size_t limit = 0;
    std::string until;
};

size_t keepBody(char *data, size_t, size_t count, void *target) {
    auto &response = *static_cast<Response *>(target);
    response.body.append(data, count);
    const bool found =
        !response.until.empty() && response.body.find(response.until) != std::string::npos;
    return found || response.body.size() >= response.limit ? 0 : count;
}

// GETs up to `limit` body bytes, or until the body holds `until`; a live stream is cut off there.
Response fetch(const std::string &url, std::size_t limit, bool icyMetadata = false,
               const std::string &until = {}) {
    Response response;
    response.limit = limit;
    response.until = until;
    CURL *curl = curl_easy_init();
    curl_slist *headers = icyMetadata ? curl_slist_append(nullptr, "Icy-MetaData: 1") : nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 15000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keepBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response);
    curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.code);
    curl_header *header = nullptr;
    if (curl_easy_header(curl, "Content-Type", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
        response.contentType = header->value;
    }
    if (curl_easy_header(curl, "icy-name", 0, CURLH_HEADER, -1, &header) == CURLHE_OK) {
        response.icyName = header->value;
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return response;
}

// Runs a program to its end; false with the reason in `why` otherwise.
bool runToEnd(const std::vector<std::string> &argv, const std::filesystem::path &log,
              std::string &why) {
    ChildProcess process;
    if (!process.start(argv, log.string())) {
        why = process.status();
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    process.stop();
    why = process.status() + "\n" + process.logTail();
    return process.exitedCleanly();
}

std::vector<std::int16_t> stereoSine(double frequency, double amplitude, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * 44100);
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        const double value =
            amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * i / 44100.0);
        samples.push_back(static_cast<std::int16_t>(value));
        samples.push_back(static_cast<std::int16_t>(value));
    }
    return samples;
}

TEST(ToneAnalysis, FindsTheToneOfTheLoudestPart) {
    struct Case {
        double quiet;
        double loud;
    };
    for (const Case &c : {Case{660, 440}, Case{440, 660}, Case{1000, 2500}}) {
        std::vector<std::int16_t> samples = stereoSine(c.quiet, 0.1, 1.0);
        const std::vector<std::int16_t> loud = stereoSine(c.loud, 0.5, 1.0);
        samples.insert(samples.end(), loud.begin(), loud.end());

        const ToneInfo info = analyseS16(samples);
        EXPECT_NEAR(info.frequencyHz, c.loud, 2.0) << "quiet " << c.quiet << " Hz first";
        EXPECT_NEAR(info.rms, 0.5 / std::numbers::sqrt2, 0.01);
        EXPECT_NEAR(info.seconds, 2.0, 0.001);
    }
}

TEST(ToneAnalysis, SilenceHasNoTone) {
    const std::vector<std::int16_t> silence(44100 * 2, 0);
    const ToneInfo info = analyseS16(silence);
    EXPECT_EQ(info.rms, 0.0);
    EXPECT_EQ(info.frequencyHz, 0.0);
    EXPECT_NEAR(info.seconds, 1.0, 0.001);
}

TEST(ToneAnalysis, UnreadableFileIsAnError) {
    EXPECT_FALSE(analyseWav("/nonexistent/dizod.wav").error.empty());
    EXPECT_EQ(audibleSeconds("/nonexistent/dizod.wav", 0.01), -1.0);
}

TEST(IcecastServer, EachMountServesItsToneAsMp3WithItsName) {
    if (!IcecastServer::installed()) {
        GTEST_SKIP() << "icecast2 or ffmpeg is not installed";
    }
    const std::vector<IcecastMount> mounts = {{"/first.mp3", 440, 128, "Dizod Evod Erizud"},
                                              {"/second.mp3", 660, 96, "Zweiter Kanal"}};
    IcecastServer server(mounts);
    ASSERT_TRUE(server.ok()) << server.error();
    TempDir dir("dizod-support-test");

    for (const IcecastMount &mount : mounts) {
        // Two seconds of audio at the mount's bitrate: the burst and what follows it.
        const Response response = fetch(server.mountUrl(mount.mount), mount.bitrateKbps * 250);
        EXPECT_EQ(response.code, 200) << mount.mount;
        EXPECT_EQ(response.contentType, "audio/mpeg");
        EXPECT_EQ(response.icyName, mount.name);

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

    const Response playlist = fetch(server.plsUrl(), 65536);
    EXPECT_EQ(playlist.code, 200);
    EXPECT_NE(playlist.body.find("File1=" + server.mountUrl("/live.mp3") + "\n"), std::string::npos)
        << playlist.body;

    // The UTF-8 bytes reach listeners as they are. A new listener first gets the burst with the
    // title it was sent under, then the new one: read the burst and a bit beyond.
    const std::string title = "Zoë & Ünïcode – 東京";
    ASSERT_TRUE(server.setTitle("/live.mp3", title));
    const std::string block = "StreamTitle='" + title + "';";
    const Response stream = fetch(server.mountUrl("/live.mp3"), 65536 + 48000, true, block);
    EXPECT_NE(stream.body.find(block), std::string::npos);

    EXPECT_FALSE(server.setTitle("/missing.mp3", title));
}

TEST(PulseSink, RecordsWhatIsPlayed) {
    if (!PulseSink::installed() || !onPath("paplay") || !onPath("sox")) {
        GTEST_SKIP() << "pulseaudio, parecord, paplay or sox is not installed";
    }
    const char *before = std::getenv("PULSE_SERVER");
    const std::string serverBefore = before != nullptr ? before : "(unset)";
    TempDir dir("dizod-support-test");
    const std::filesystem::path tone = dir.path() / "tone.wav";
    const std::filesystem::path recorded = dir.path() / "recorded.wav";
    std::string why;
    ASSERT_TRUE(runToEnd(
        {"sox", "-n", "-r", "44100", "-c", "2", tone.string(), "synth", "1", "sine", "660"},
        dir.path() / "sox.out", why))
        << why;
    {
        PulseSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        EXPECT_EQ(std::string(std::getenv("PULSE_SERVER")), sink.server());

        Recording recording = sink.startRecording(recorded.string());
        ASSERT_TRUE(recording.ok()) << recording.error();
        // paplay finds the sink through the environment, as SDL2 does.
        ASSERT_TRUE(runToEnd({"paplay", tone.string()}, dir.path() / "paplay.out", why)) << why;
        ASSERT_TRUE(recording.stop()) << recording.error();
    }
    const char *after = std::getenv("PULSE_SERVER");
    EXPECT_EQ(after != nullptr ? after : "(unset)", serverBefore);

    const ToneInfo info = analyseWav(recorded.string());
    ASSERT_TRUE(info.error.empty()) << info.error;
    EXPECT_NEAR(info.frequencyHz, 660, 3.0);
    EXPECT_GT(info.rms, 0.1);
    EXPECT_NEAR(audibleSeconds(recorded.string(), 0.05), 1.0, 0.25);
}

} // namespace
