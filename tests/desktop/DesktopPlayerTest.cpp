// The real program on an X server with a window manager, a sound server and a session bus of its
// own, against the station simulator on this machine's station ports: what the desktop's
// media controls (here playerctl and dbus-send) see and do, a second start, and the ways the
// program is ended from outside.
#include "ChildProcess.h"
#include "Identity.h"
#include "PlayerDesktopTest.h"
#include "SessionBus.h"
#include "StationPorts.h"
#include "StationSim.h"
#include "ToneStation.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using loopback::ChildProcess;
using testsupport::waitUntil;

namespace {

const std::string BusName = "org.mpris.MediaPlayer2.DErezoZave";

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

class DesktopPlayer : public testsupport::PlayerDesktopTest {
  protected:
    DesktopPlayer() : PlayerDesktopTest("dizod-desktop") {}

    void SetUp() override {
        if (!testsupport::SessionBus::installed() || !loopback::onPath("playerctl"))
            GTEST_SKIP() << "dbus-daemon or playerctl is not installed";
        ASSERT_NO_FATAL_FAILURE(PlayerDesktopTest::SetUp());
        if (IsSkipped())
            return;
        bus_ = std::make_unique<testsupport::SessionBus>();
        ASSERT_TRUE(bus_->ok()) << bus_->error();
    }

    // Starts the player and waits for its window, which then has the keyboard. `environment`
    // adds to the test's own, which holds the private sound server and session bus.
    void StartPlayer(ChildProcess &player, ChildProcess::Environment environment = {}) {
        // The player's proxy setting is the system's; the stations are on this machine.
        environment.emplace_back("no_proxy", "127.0.0.1");
        environment.emplace_back("NO_PROXY", "127.0.0.1");
        PlayerDesktopTest::StartPlayer(player, DIZOD_LOOPBACK_PLAYER, environment, window_);
    }

    // playerctl's answer to a command for our player, without its line end.
    std::string Playerctl(const std::vector<std::string> &arguments) {
        std::vector<std::string> argv = {"playerctl", "--player=DErezoZave"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto output = desktop_->run(argv);
        return output ? Trimmed(*output) : "(playerctl failed)";
    }

    // A method of org.mpris.MediaPlayer2 called as a desktop would, waiting for the answer.
    bool CallRoot(const std::string &method) {
        return desktop_
            ->run({"dbus-send", "--session", "--print-reply", "--dest=" + BusName,
                   "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2." + method})
            .has_value();
    }

    // A property as dbus-send prints it, e.g. `variant       string "Zoriv Aduz"`.
    std::string Property(const std::string &interface, const std::string &name) {
        return desktop_
            ->run({"dbus-send", "--session", "--print-reply", "--dest=" + BusName,
                   "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties.Get",
                   "string:" + interface, "string:" + name})
            .value_or("(dbus-send failed)");
    }

    bool StatusBecomes(const std::string &status) {
        return waitUntil(
            15s, [&] { return Playerctl({"status"}) == status; }, 100ms);
    }

    testsupport::ToneInfo Record(const std::string &name) {
        return PlayerDesktopTest::Record(name, 2s);
    }

    void ExpectExitWithStatus0(ChildProcess &player) {
        // Well beyond the second the program takes, for slow sanitizer builds.
        ExpectCleanExit(player, 10s);
    }

    std::unique_ptr<testsupport::SessionBus> bus_;
    std::string window_;
};

TEST_F(DesktopPlayer, MediaControlsPlayAndStopAsTheWindowWould) {
    stationsim::Station low(testsupport::ToneStation(96), playback::StationPorts[0]);
    stationsim::Station high(testsupport::ToneStation(128), playback::StationPorts[1]);
    ChildProcess player;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(player));

    struct Step {
        const char *what;
        // playerctl's arguments, or an X key name to press in the window.
        std::vector<std::string> command;
        const char *key;
        const char *status;
        int low;
        int high;
    };
    const Step steps[] = {
        {"before any click", {}, nullptr, "Stopped", 0, 0},
        {"play before any click: 128 kbps", {"play"}, nullptr, "Playing", 0, 1},
        {"play while playing changes nothing", {"play"}, nullptr, "Playing", 0, 1},
        {"stop", {"stop"}, nullptr, "Stopped", 0, 0},
        {"play-pause when stopped plays", {"play-pause"}, nullptr, "Playing", 0, 1},
        {"pause stops: nothing to resume live", {"pause"}, nullptr, "Stopped", 0, 0},
        {"Return in the window: 96 kbps", {}, "Return", "Playing", 1, 0},
        {"play-pause when playing stops", {"play-pause"}, nullptr, "Stopped", 0, 0},
        {"play: the quality last chosen", {"play"}, nullptr, "Playing", 1, 0},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        if (!step.command.empty())
            Playerctl(step.command);
        if (step.key != nullptr) {
            ASSERT_TRUE(desktop_->keys({step.key}));
        }
        EXPECT_TRUE(StatusBecomes(step.status)) << Playerctl({"status"});
        EXPECT_TRUE(waitUntil(
            15s,
            [&] { return low.streamClients() == step.low && high.streamClients() == step.high; }))
            << low.streamClients() << " " << high.streamClients();
    }
    // Playing means sound.
    const auto sound = Record("playing.wav");
    ASSERT_TRUE(sound.error.empty()) << sound.error;
    EXPECT_NEAR(sound.frequencyHz, 440.0, 10.0);

    ASSERT_TRUE(desktop_->keys({"alt+F4"}));
    ExpectExitWithStatus0(player);
}

TEST_F(DesktopPlayer, MetadataAndVolumeFollowTheStream) {
    auto config = testsupport::ToneStation(128);
    config.titles = {"Tone Band - First Song"};
    stationsim::Station high(config, playback::StationPorts[1]);
    ChildProcess player;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(player));
    const std::string format = "--format={{artist}}|{{title}}|{{album}}";
    EXPECT_EQ(Playerctl({"metadata", format}), "|Dizod Evod Erizud|Dizod Evod Erizud");
    EXPECT_TRUE(Playerctl({"metadata", "mpris:artUrl"}).starts_with("file:///"));

    // Both follow the player's change signals, not a poll.
    ChildProcess followTitle;
    ChildProcess followStatus;
    ASSERT_TRUE(followTitle.start({"playerctl", "--player=DErezoZave", "--follow", "metadata",
                                   "--format={{artist}}|{{title}}"},
                                  (dir_.path() / "follow-title.log").string()));
    ASSERT_TRUE(followStatus.start({"playerctl", "--player=DErezoZave", "--follow", "status"},
                                   (dir_.path() / "follow-status.log").string()));
    std::this_thread::sleep_for(500ms);
    Playerctl({"play"});
    ASSERT_TRUE(StatusBecomes("Playing"));
    EXPECT_EQ(Playerctl({"metadata", format}), "Tone Band|First Song|Dizod Evod Erizud");

    high.setTitle("Ünïcode Ärtist - Ça Va");
    EXPECT_TRUE(waitUntil(15s, [&] {
        return ReadFile(dir_.path() / "follow-title.log").find("Ünïcode Ärtist|Ça Va") !=
               std::string::npos;
    })) << ReadFile(dir_.path() / "follow-title.log");
    EXPECT_NE(ReadFile(dir_.path() / "follow-status.log").find("Playing"), std::string::npos);

    const auto full = Record("full.wav");
    ASSERT_TRUE(full.error.empty()) << full.error;
    EXPECT_GT(full.rms, 0.015);
    Playerctl({"volume", "0.5"});
    EXPECT_EQ(Playerctl({"volume"}), "0.500000");
    // What the sound server still holds was mixed at the old volume.
    std::this_thread::sleep_for(1500ms);
    const auto half = Record("half.wav");
    ASSERT_TRUE(half.error.empty()) << half.error;
    EXPECT_NEAR(half.rms / full.rms, 0.5, 0.05);
    EXPECT_NEAR(half.frequencyHz, 660.0, 10.0);
    // Out of range is clamped.
    Playerctl({"volume", "1.5"});
    EXPECT_EQ(Playerctl({"volume"}), "1.000000");

    // A change while playing leaves no gap in the sound.
    const std::string wav = (dir_.path() / "change.wav").string();
    auto recording = sink_->startRecording(wav);
    ASSERT_TRUE(recording.ok()) << recording.error();
    std::this_thread::sleep_for(700ms);
    Playerctl({"volume", "0.3"});
    std::this_thread::sleep_for(700ms);
    ASSERT_TRUE(recording.stop());
    const auto change = testsupport::analyseWav(wav);
    EXPECT_NEAR(testsupport::audibleSeconds(wav, full.rms / 10), change.seconds, 0.05);

    Playerctl({"stop"});
    EXPECT_TRUE(StatusBecomes("Stopped"));
    EXPECT_TRUE(waitUntil(15s, [&] {
        return ReadFile(dir_.path() / "follow-status.log").find("Stopped") != std::string::npos;
    }));
    // The title line is cleared: the station's name stands in.
    EXPECT_EQ(Playerctl({"metadata", format}), "|Dizod Evod Erizud|Dizod Evod Erizud");
    followTitle.stop();
    followStatus.stop();
    ASSERT_TRUE(CallRoot("Quit"));
    ExpectExitWithStatus0(player);
}

// The sound server gone for a few seconds, as a desktop restarts it: the media controls do not
// claim that the station plays while nothing can be heard, and say so again once it is; a close
// in such a silence ends the program at once.
TEST_F(DesktopPlayer, MediaControlsSayStoppedWhileNoSoundCanBeMade) {
    stationsim::Station high(testsupport::ToneStation(128), playback::StationPorts[1]);
    ChildProcess player;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(player));
    Playerctl({"play"});
    ASSERT_TRUE(StatusBecomes("Playing"));

    sink_->stopServer();
    // A second without sound, and the news's way to the bus.
    EXPECT_TRUE(waitUntil(
        3s, [&] { return Playerctl({"status"}) == "Stopped"; }, 100ms));
    EXPECT_TRUE(waitUntil(5s, [&] {
        return Playerctl({"metadata", "--format={{title}}"}) != "";
    })) << "the station and its title stay in the media controls";
    ASSERT_TRUE(sink_->startServer()) << sink_->error();
    EXPECT_TRUE(StatusBecomes("Playing"));
    const auto sound = Record("back.wav");
    ASSERT_TRUE(sound.error.empty()) << sound.error;
    EXPECT_NEAR(sound.frequencyHz, 660.0, 10.0);

    sink_->stopServer();
    ASSERT_TRUE(StatusBecomes("Stopped"));
    const auto took = CloseAndExpectCleanExit(player, 10s);
#ifndef DIZOD_SANITIZED
    EXPECT_LT(took, 1s);
#endif
}

TEST_F(DesktopPlayer, PropertiesDescribeTheProgramAndALiveStation) {
    ChildProcess player;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(player));
    const std::string root = "org.mpris.MediaPlayer2";
    const std::string live = "org.mpris.MediaPlayer2.Player";
    const struct {
        const std::string &interface;
        const char *name;
        const char *value;
    } properties[] = {
        {root, "Identity", "string \"Zoriv Aduz\""},
        // The installed menu entry's name, DErezoZave.desktop.
        {root, "DesktopEntry", "string \"DErezoZave\""},
        {root, "CanRaise", "boolean true"},
        {root, "CanQuit", "boolean true"},
        {root, "HasTrackList", "boolean false"},
        {live, "CanPlay", "boolean true"},
        {live, "CanPause", "boolean true"},
        {live, "CanControl", "boolean true"},
        {live, "CanGoNext", "boolean false"},
        {live, "CanGoPrevious", "boolean false"},
        {live, "CanSeek", "boolean false"},
        {live, "Volume", "double 1"},
        {live, "PlaybackStatus", "string \"Stopped\""},
    };
    for (const auto &property : properties) {
        const std::string printed = Property(property.interface, property.name);
        EXPECT_NE(printed.find(property.value), std::string::npos)
            << property.name << ": " << printed;
    }
    player.stop(SIGTERM);
    EXPECT_TRUE(player.exitedCleanly()) << player.status();
}

TEST_F(DesktopPlayer, SecondStartRaisesTheFirstAndEndsWithStatus0) {
    ChildProcess first;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(first));
    ASSERT_TRUE(desktop_->run({"xdotool", "windowminimize", "--sync", window_}));

    ChildProcess second;
    ASSERT_TRUE(second.start({DIZOD_LOOPBACK_PLAYER}, (dir_.path() / "second.log").string(),
                             desktop_->environment()));
    ExpectExitWithStatus0(second);
    // Out of the taskbar and in front again.
    EXPECT_EQ(desktop_->waitForWindow(identity::Form1Caption).value_or(""), window_);
    EXPECT_TRUE(first.running());
    EXPECT_EQ(Playerctl({"status"}), "Stopped");
    first.stop(SIGTERM);
    EXPECT_TRUE(first.exitedCleanly()) << first.status();
}

TEST_F(DesktopPlayer, WithoutASessionBusStillPlays) {
    stationsim::Station low(testsupport::ToneStation(96), playback::StationPorts[0]);
    ChildProcess player;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(
        player, {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string()}}));
    ASSERT_TRUE(desktop_->keys({"Return"}));
    ASSERT_TRUE(waitUntil(15s, [&] { return low.streamClients() == 1; })) << player.logTail();
    std::this_thread::sleep_for(1500ms);
    const auto sound = Record("no-bus.wav");
    ASSERT_TRUE(sound.error.empty()) << sound.error;
    EXPECT_NEAR(sound.frequencyHz, 440.0, 10.0);
    // The session's bus has no player on it.
    EXPECT_EQ(Playerctl({"status"}), "(playerctl failed)");
    ASSERT_TRUE(desktop_->keys({"alt+F4"}));
    ExpectExitWithStatus0(player);
}

// Ways the program is ended from outside while it plays.
class DesktopPlayerEnds : public DesktopPlayer, public ::testing::WithParamInterface<int> {};

TEST_P(DesktopPlayerEnds, WithStatus0) {
    stationsim::Station high(testsupport::ToneStation(128), playback::StationPorts[1]);
    ChildProcess player;
    ASSERT_NO_FATAL_FAILURE(StartPlayer(player));
    Playerctl({"play"});
    ASSERT_TRUE(StatusBecomes("Playing"));
    if (GetParam() == 0) {
        ASSERT_TRUE(CallRoot("Quit"));
        ExpectExitWithStatus0(player);
    } else {
        // No SIGKILL within the bound: the program ends of itself.
        player.stop(GetParam(), 10s);
        EXPECT_TRUE(player.exitedCleanly()) << player.status() << "\n" << player.logTail();
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, DesktopPlayerEnds, ::testing::Values(0, SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &ending) {
                             switch (ending.param) {
                             case SIGTERM:
                                 return std::string("SIGTERM");
                             case SIGINT:
                                 return std::string("SIGINT");
                             case SIGHUP:
                                 return std::string("SIGHUP");
                             default:
                                 return std::string("Quit");
                             }
                         });

} // namespace
