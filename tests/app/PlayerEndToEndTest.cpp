// The real program on an X server with a window manager and a sound server, against the station
// simulator on this machine's ports 2012 and 2014 (the test build's stream host is 127.0.0.1):
// what a listener does with the keyboard, and what comes out of the speakers.
#include "ChildProcess.h"
#include "PulseSink.h"
#include "StationSim.h"
#include "TempDir.h"
#include "ToneAnalysis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

bool WaitUntil(std::chrono::milliseconds bound, const std::function<bool()> &done) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Xvfb with openbox on a display of its own; both end with the object.
class Desktop {
  public:
    explicit Desktop(const std::filesystem::path &dir) : dir_(dir) {
        // A display number no other X server on this machine uses.
        for (int number = 70 + getpid() % 400, tries = 0; tries < 20; ++number, ++tries) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            if (std::filesystem::exists(socket) ||
                std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            display_ = std::to_string(number);
            display_.insert(0, 1, ':');
            if (!server_.start(
                    {"Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                    (dir_ / "xvfb.log").string())) {
                error_ = server_.status();
                return;
            }
            if (WaitUntil(10s,
                          [&] { return std::filesystem::exists(socket) || !server_.running(); }) &&
                server_.running())
                break;
            server_.stop();
            display_.clear();
        }
        if (display_.empty()) {
            error_ = "no X display could be started: " + server_.logTail();
            return;
        }
        if (!windowManager_.start({"openbox"}, (dir_ / "openbox.log").string(), environment()))
            error_ = windowManager_.status();
    }

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    ChildProcess::Environment environment() const { return {{"DISPLAY", display_}}; }

    // Runs an X client to its end, within a bound; its output, or nothing when it failed.
    std::optional<std::string> run(const std::vector<std::string> &argv) {
        const auto log = dir_ / ("client-" + std::to_string(++clients_) + ".log");
        ChildProcess client;
        if (!client.start(argv, log.string(), environment()))
            return std::nullopt;
        WaitUntil(10s, [&] { return !client.running(); });
        client.stop();
        if (!client.exitedCleanly())
            return std::nullopt;
        return ReadFile(log);
    }

    // The id of the visible window with this title, once there is one.
    std::optional<std::string> waitForWindow(const std::string &title) {
        std::optional<std::string> id;
        WaitUntil(20s, [&] {
            const auto found =
                run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
            if (found && !found->empty())
                id = found->substr(0, found->find('\n'));
            return id.has_value();
        });
        return id;
    }

    bool keys(const std::vector<std::string> &names) {
        std::vector<std::string> argv = {"xdotool", "key", "--delay", "150"};
        argv.insert(argv.end(), names.begin(), names.end());
        return run(argv).has_value();
    }

  private:
    std::filesystem::path dir_;
    std::string display_;
    std::string error_;
    ChildProcess server_;
    ChildProcess windowManager_;
    int clients_ = 0;
};

stationsim::StationConfig Tone(const std::string &file, int kbps) {
    stationsim::StationConfig config;
    config.mp3File = std::string(STATION_SIM_FIXTURES) + "/" + file;
    config.bitrateKbps = kbps;
    return config;
}

class PlayerEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testsupport::onPath("Xvfb") || !testsupport::PulseSink::installed())
            GTEST_SKIP() << "Xvfb or pulseaudio is not installed";
        ASSERT_TRUE(dir_.error().empty()) << dir_.error();
        sink_ = std::make_unique<testsupport::PulseSink>();
        ASSERT_TRUE(sink_->ok()) << sink_->error();
        desktop_ = std::make_unique<Desktop>(dir_.path());
        ASSERT_TRUE(desktop_->ok()) << desktop_->error();
    }

    // Starts the player and waits for its window, which then has the keyboard.
    void StartPlayer() {
        auto environment = desktop_->environment();
        // The player's proxy setting is the system's; the stations are on this machine.
        environment.emplace_back("no_proxy", "127.0.0.1");
        environment.emplace_back("NO_PROXY", "127.0.0.1");
        ASSERT_TRUE(player_.start({DIZOD_LOOPBACK_PLAYER}, (dir_.path() / "player.log").string(),
                                  environment))
            << player_.status();
        const auto window = desktop_->waitForWindow("Dizod Evod Erizud - 24 Jam Nonstop");
        ASSERT_TRUE(window.has_value()) << player_.status() << "\n" << player_.logTail();
        ASSERT_TRUE(desktop_->run({"xdotool", "windowactivate", "--sync", *window}));
    }

    testsupport::ToneInfo Record(const std::string &name) {
        const std::string wav = (dir_.path() / name).string();
        auto recording = sink_->startRecording(wav);
        EXPECT_TRUE(recording.ok()) << recording.error();
        std::this_thread::sleep_for(3s);
        EXPECT_TRUE(recording.stop());
        return testsupport::analyseWav(wav);
    }

    void CloseAndExpectCleanExit() {
        ASSERT_TRUE(desktop_->keys({"alt+F4"}));
        EXPECT_TRUE(WaitUntil(15s, [&] { return !player_.running(); })) << player_.logTail();
        player_.stop();
        EXPECT_TRUE(player_.exitedCleanly()) << player_.status() << "\n" << player_.logTail();
    }

    testsupport::TempDir dir_{"dizod-player"};
    std::unique_ptr<testsupport::PulseSink> sink_;
    std::unique_ptr<Desktop> desktop_;
    ChildProcess player_;
};

TEST_F(PlayerEndToEnd, EnterPlays96kThenTabEnterPlays128kThenClosingEndsWithStatus0) {
    stationsim::Station low(Tone("tone-440-96k.mp3", 96), 2012);
    stationsim::Station high(Tone("tone-660-128k.mp3", 128), 2014);
    ASSERT_NO_FATAL_FAILURE(StartPlayer());

    ASSERT_TRUE(desktop_->keys({"Return"}));
    ASSERT_TRUE(WaitUntil(15s, [&] { return low.streamClients() == 1; })) << player_.logTail();
    // Connected; buffering and the start of playback take a moment more.
    std::this_thread::sleep_for(1500ms);
    const auto first = Record("96k.wav");
    ASSERT_TRUE(first.error.empty()) << first.error;
    EXPECT_NEAR(first.frequencyHz, 440.0, 10.0);
    EXPECT_GT(first.rms, 0.015);

    ASSERT_TRUE(desktop_->keys({"Tab", "Return"}));
    ASSERT_TRUE(WaitUntil(15s, [&] {
        return high.streamClients() == 1 && low.streamClients() == 0;
    })) << player_.logTail();
    std::this_thread::sleep_for(1500ms);
    const auto second = Record("128k.wav");
    ASSERT_TRUE(second.error.empty()) << second.error;
    EXPECT_NEAR(second.frequencyHz, 660.0, 10.0);
    EXPECT_GT(second.rms, 0.015);

    CloseAndExpectCleanExit();
}

TEST_F(PlayerEndToEnd, ClosingWhileBufferingEndsWithStatus0) {
    // No burst: the buffer fills at the stream's own pace, so buffering lasts seconds.
    auto slow = Tone("tone-440-96k.mp3", 96);
    slow.burstBytes = 0;
    stationsim::Station low(slow, 2012);
    ASSERT_NO_FATAL_FAILURE(StartPlayer());

    ASSERT_TRUE(desktop_->keys({"Return"}));
    ASSERT_TRUE(WaitUntil(15s, [&] { return low.streamClients() == 1; })) << player_.logTail();
    std::this_thread::sleep_for(500ms);
    CloseAndExpectCleanExit();
}

} // namespace
