// The private PulseAudio null sink records what a client plays, and leaves the environment as
// it found it.
#include "ChildProcess.h"
#include "PulseSink.h"
#include "TempDir.h"
#include "ToneAnalysis.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace loopback;
using namespace testsupport;

// Runs a program to its end; false with the reason in `why` otherwise.
bool runToEnd(const std::vector<std::string> &argv, const std::filesystem::path &log,
              std::string &why) {
    ChildProcess process;
    if (!process.start(argv, log.string())) {
        why = process.status();
        return false;
    }
    // The wait is bounded so that a program that hangs fails the test instead of blocking it;
    // stop() then ends it before its status and log are read.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process.running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    process.stop();
    why = process.status() + "\n" + process.logTail();
    return process.exitedCleanly();
}

TEST(PulseSink, RecordsWhatIsPlayed) {
    if (!PulseSink::installed() || !onPath("paplay") || !onPath("sox")) {
        GTEST_SKIP() << "pulseaudio, parecord, paplay or sox is not installed";
    }
    // The value is copied because the sink's setenv can invalidate the pointer from getenv.
    // "(unset)" takes the place of null, so the comparison at the end also covers a variable that
    // was not there.
    const char *before = std::getenv("PULSE_SERVER");
    const std::string serverBefore = before != nullptr ? before : "(unset)";
    TempDir dir("dizod-pulse-sink-test");
    const std::filesystem::path tone = dir.path() / "tone.wav";
    const std::filesystem::path recorded = dir.path() / "recorded.wav";
    std::string why;
    ASSERT_TRUE(runToEnd(
        {"sox", "-n", "-r", "44100", "-c", "2", tone.string(), "synth", "1", "sine", "660"},
        dir.path() / "sox.out", why))
        << why;
    {
        // The inner scope destroys the sink, and so restores the environment, before PULSE_SERVER
        // is read again.
        PulseSink sink;
        ASSERT_TRUE(sink.ok()) << sink.error();
        EXPECT_EQ(std::string(std::getenv("PULSE_SERVER")), sink.server());

        // This returns once data is arriving, so paplay must come after it for the start of the
        // tone to be recorded.
        Recording recording = sink.startRecording(recorded.string());
        ASSERT_TRUE(recording.ok()) << recording.error();
        // paplay finds the sink through the environment, as SDL2 does.
        ASSERT_TRUE(runToEnd({"paplay", tone.string()}, dir.path() / "paplay.out", why)) << why;
        // Stopping completes the WAV header that the analysis reads, and it happens while the
        // daemon still runs.
        ASSERT_TRUE(recording.stop()) << recording.error();
    }
    const char *after = std::getenv("PULSE_SERVER");
    EXPECT_EQ(after != nullptr ? after : "(unset)", serverBefore);

    const ToneInfo info = analyseWav(recorded.string());
    ASSERT_TRUE(info.error.empty()) << info.error;
    EXPECT_NEAR(info.frequencyHz, 660, 3.0);
    EXPECT_GT(info.rms, 0.1);
    // The recording also holds the silence around the tone, so only the audible part is measured:
    // 0.75 to 1.25 s passes for the one second that sox made.
    EXPECT_NEAR(audibleSeconds(recorded.string(), 0.05), 1.0, 0.25);
}

} // namespace
