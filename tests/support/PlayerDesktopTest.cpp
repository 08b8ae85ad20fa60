/*
 * Gives each test a private sound sink and X desktop, starts the program on them, records its
 * sound and checks how it ends. SetUp must succeed before the other methods run, since they use
 * sink_ and desktop_ unchecked. Every player's log and recording goes into dir_, and the failure
 * messages quote the log.
 */
#include "PlayerDesktopTest.h"

#include "Identity.h"
#include "WaitUntil.h"

#include <thread>

namespace testsupport {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void PlayerDesktopTest::SetUp() {
    if (!loopback::onPath("Xvfb") || !loopback::PulseSink::installed())
        GTEST_SKIP() << "Xvfb or pulseaudio is not installed";
    ASSERT_TRUE(dir_.error().empty()) << dir_.error();
    sink_ = std::make_unique<loopback::PulseSink>();
    ASSERT_TRUE(sink_->ok()) << sink_->error();
    desktop_ = std::make_unique<Desktop>(dir_.path());
    ASSERT_TRUE(desktop_->ok()) << desktop_->error();
}

void PlayerDesktopTest::StartPlayer(loopback::ChildProcess &player, const std::string &program,
                                    const loopback::ChildProcess::Environment &environment,
                                    std::string &window) {
    auto all = desktop_->environment();
    all.insert(all.end(), environment.begin(), environment.end());
    // The counter gives each start its own log, player-1.log then player-2.log, so a second player
    // in a test leaves the first one's log intact.
    const auto log = dir_.path() / ("player-" + std::to_string(++players_) + ".log");
    ASSERT_TRUE(player.start({program}, log.string(), all)) << player.status();
    window = desktop_->waitForWindow(identity::Form1Caption).value_or("");
    ASSERT_FALSE(window.empty()) << player.status() << "\n" << player.logTail();
    // keys() names no window, so key presses reach whichever window is active.
    ASSERT_TRUE(desktop_->run({"xdotool", "windowactivate", "--sync", window}));
}

std::string PlayerDesktopTest::RecordWav(const std::string &name,
                                         std::chrono::milliseconds duration) {
    const std::string wav = (dir_.path() / name).string();
    auto recording = sink_->startRecording(wav);
    // ASSERT_ needs a void function, so a failed recording is only noted and the path is still
    // returned.
    EXPECT_TRUE(recording.ok()) << recording.error();
    std::this_thread::sleep_for(duration);
    EXPECT_TRUE(recording.stop());
    return wav;
}

Clock::duration PlayerDesktopTest::ExpectCleanExit(loopback::ChildProcess &player,
                                                   std::chrono::seconds bound) {
    const auto started = Clock::now();
    EXPECT_TRUE(waitUntil(
        bound, [&] { return !player.running(); }, 5ms))
        << player.logTail();
    // Taken before stop(), so that stopping a program that overran the bound does not add to its
    // time.
    const auto took = Clock::now() - started;
    player.stop();
    EXPECT_TRUE(player.exitedCleanly()) << player.status() << "\n" << player.logTail();
    return took;
}

Clock::duration PlayerDesktopTest::CloseAndExpectCleanExit(loopback::ChildProcess &player,
                                                           std::chrono::seconds bound) {
    EXPECT_TRUE(desktop_->keys({"alt+F4"}));
    return ExpectCleanExit(player, bound);
}

} // namespace testsupport
