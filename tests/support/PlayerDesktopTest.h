#pragma once

#include "ChildProcess.h"
#include "Desktop.h"
#include "PulseSink.h"
#include "TempDir.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace testsupport {

// The whole program as a listener runs it: on an Xvfb desktop with a window manager, its sound
// going to a private PulseAudio null sink. The tests of the player, its desktop integration and
// its network share this set-up; each adds what it needs beside it.
class PlayerDesktopTest : public ::testing::Test {
  protected:
    explicit PlayerDesktopTest(const std::string &name) : dir_(name) {}

    // Skips unless Xvfb and pulseaudio are installed; starts the sink and the desktop.
    void SetUp() override;

    // Starts program with the desktop's environment and `environment`, its output logged in the
    // test's folder, and waits for its window, which then has the keyboard. A fatal failure when
    // it does not come; call it under ASSERT_NO_FATAL_FAILURE.
    void StartPlayer(loopback::ChildProcess &player, const std::string &program,
                     const loopback::ChildProcess::Environment &environment, std::string &window);

    // Records what the sink plays over the next `duration` into the test's folder.
    std::string RecordWav(const std::string &name, std::chrono::milliseconds duration);
    ToneInfo Record(const std::string &name, std::chrono::milliseconds duration) {
        return analyseWav(RecordWav(name, duration));
    }

    // Waits up to `bound` for the program to end and expects exit status 0; returns how long it
    // took to end.
    std::chrono::steady_clock::duration ExpectCleanExit(loopback::ChildProcess &player,
                                                        std::chrono::seconds bound);
    // Closes the active window as a listener would (Alt+F4), then as ExpectCleanExit.
    std::chrono::steady_clock::duration CloseAndExpectCleanExit(loopback::ChildProcess &player,
                                                                std::chrono::seconds bound);

    loopback::TempDir dir_;
    std::unique_ptr<loopback::PulseSink> sink_;
    std::unique_ptr<Desktop> desktop_;

  private:
    int players_ = 0;
};

} // namespace testsupport
