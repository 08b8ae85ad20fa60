// The real program on a Wayland desktop: a headless Weston, Qt's Wayland platform, a sound server
// and a session bus of its own, against the station simulator on this machine's station ports.
// At the output scales 1 and 2, it starts, plays when the desktop's media controls ask, shows the
// title, ends with status 0 on SIGTERM, and tells the compositor that its window cannot be resized,
// so it is not maximised.
#include "ChildProcess.h"
#include "Identity.h"
#include "PulseSink.h"
#include "SessionBus.h"
#include "StationPorts.h"
#include "StationSim.h"
#include "TempDir.h"
#include "ToneAnalysis.h"
#include "ToneStation.h"
#include "WaitUntil.h"

#include <QImage>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using loopback::ChildProcess;
using testsupport::waitUntil;

namespace {

const std::string Display = "wayland-dizod";

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The output's scale.
class WaylandPlayer : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        if (!loopback::onPath("weston") || !loopback::onPath("weston-screenshooter") ||
            !loopback::PulseSink::installed() || !testsupport::SessionBus::installed() ||
            !loopback::onPath("playerctl"))
            GTEST_SKIP() << "weston, pulseaudio, dbus-daemon or playerctl is not installed";
        ASSERT_TRUE(dir_.error().empty()) << dir_.error();
        sink_ = std::make_unique<loopback::PulseSink>();
        ASSERT_TRUE(sink_->ok()) << sink_->error();
        bus_ = std::make_unique<testsupport::SessionBus>();
        ASSERT_TRUE(bus_->ok()) << bus_->error();
        // Its socket goes into XDG_RUNTIME_DIR, the sound server's private folder. --debug lets
        // weston-screenshooter take the screen, which the pixman renderer draws.
        ASSERT_TRUE(weston_.start({"weston", "--backend=headless-backend.so", "--use-pixman",
                                   "--socket=" + Display, "--width=1024", "--height=768",
                                   "--scale=" + std::to_string(GetParam()), "--idle-time=0",
                                   "--no-config", "--debug"},
                                  (dir_.path() / "weston.log").string()));
        const auto socket = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / Display;
        ASSERT_TRUE(waitUntil(10s, [&] { return std::filesystem::exists(socket); }))
            << weston_.logTail();
    }

    void TearDown() override { weston_.stop(); }

    std::string Playerctl(const std::vector<std::string> &arguments) {
        std::vector<std::string> argv = {"playerctl", "--player=DErezoZave"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess client;
        const auto log = dir_.path() / ("playerctl-" + std::to_string(++clients_) + ".log");
        if (!client.start(argv, log.string()))
            return "(playerctl failed)";
        waitUntil(10s, [&] { return !client.running(); });
        client.stop();
        std::string answer = ReadFile(log);
        while (!answer.empty() && answer.back() == '\n')
            answer.pop_back();
        return answer;
    }

    // The screen as Weston last drew it.
    QImage Screenshot() {
        const auto folder = dir_.path() / ("shot-" + std::to_string(++clients_));
        std::filesystem::create_directory(folder);
        ChildProcess shooter;
        EXPECT_TRUE(
            shooter.start({"sh", "-c", "cd \"$0\" && exec weston-screenshooter", folder.string()},
                          (folder / "log").string(), {{"WAYLAND_DISPLAY", Display}}));
        waitUntil(10s, [&] { return !shooter.running(); });
        shooter.stop();
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".png")
                return QImage(QString::fromStdString(entry.path().string()));
        return {};
    }

    loopback::TempDir dir_{"dizod-wayland"};
    std::unique_ptr<loopback::PulseSink> sink_;
    std::unique_ptr<testsupport::SessionBus> bus_;
    ChildProcess weston_;
    int clients_ = 0;
};

// The window's client area on the screen: the cream that fills it.
QRect Window(const QImage &screen) {
    QRect cream;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x)
            if (screen.pixel(x, y) == qRgb(255, 251, 240))
                cream |= QRect(x, y, 1, 1);
    return cream;
}

// Whether the title line shows text: dark pixels where the group box shows Label10.
bool TitleShown(const QImage &screen, int scale) {
    const QRect title = QRect(QPoint(3 + 8 + 3, 3 + 87 + 22) * scale, QSize(400, 80) * scale)
                            .translated(Window(screen).topLeft());
    for (int y = title.top(); y <= title.bottom(); ++y)
        for (int x = title.left(); x <= title.right(); ++x)
            if (qGray(screen.pixel(x, y)) < 100)
                return true;
    return false;
}

// The last of the window's size hints of one kind, e.g. "set_max_size(665, 291)".
std::string LastRequest(const std::string &requests, const std::string &name) {
    const std::regex request(name + R"(\(\d+, \d+\))");
    std::string last;
    for (auto match = std::sregex_iterator(requests.begin(), requests.end(), request);
         match != std::sregex_iterator(); ++match)
        last = match->str();
    return last;
}

TEST_P(WaylandPlayer, PlaysShowsTheTitleAndEndsWithStatus0OnSigterm) {
    const int scale = GetParam();
    auto config = testsupport::ToneStation(128);
    config.titles = {"Tone Band - First Song"};
    stationsim::Station high(config, playback::StationPorts[1]);
    ChildProcess player;
    const auto log = dir_.path() / "player.log";
    ChildProcess::Environment environment{{"QT_QPA_PLATFORM", "wayland"},
                                          {"WAYLAND_DISPLAY", Display},
                                          // What the program asks of the compositor, on its
                                          // standard error.
                                          {"WAYLAND_DEBUG", "client"},
                                          {"no_proxy", "127.0.0.1"},
                                          {"NO_PROXY", "127.0.0.1"}};
#ifdef DIZOD_SANITIZED
    // Mesa's EGL driver, which Qt's wayland-egl integration loads, keeps an allocation that
    // LeakSanitizer finds once the driver is unloaded at exit, where no suppression can name it.
    // The widgets draw into shared memory either way.
    environment.emplace_back("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none");
#endif
    ASSERT_TRUE(player.start({DIZOD_LOOPBACK_PLAYER}, log.string(), environment))
        << player.status();
    // On the bus once the window is made, and shown right after.
    ASSERT_TRUE(waitUntil(20s, [&] { return Playerctl({"status"}) == "Stopped"; }))
        << player.logTail();
    QImage screen;
    ASSERT_TRUE(waitUntil(10s,
                          [&] {
                              screen = Screenshot();
                              return Window(screen).size() == QSize(665, 261) * scale;
                          }))
        << "window on the screen: " << Window(screen).width() << " x " << Window(screen).height();
    EXPECT_FALSE(TitleShown(screen, scale));

    Playerctl({"play"});
    ASSERT_TRUE(waitUntil(15s, [&] { return Playerctl({"status"}) == "Playing"; }))
        << player.logTail();
    EXPECT_EQ(Playerctl({"metadata", "title"}), "First Song");
    const std::string wav = (dir_.path() / "playing.wav").string();
    auto recording = sink_->startRecording(wav);
    ASSERT_TRUE(recording.ok()) << recording.error();
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(recording.stop());
    const auto sound = testsupport::analyseWav(wav);
    ASSERT_TRUE(sound.error.empty()) << sound.error;
    EXPECT_NEAR(sound.frequencyHz, 660.0, 10.0);
    EXPECT_GT(sound.rms, 0.015);
    EXPECT_TRUE(waitUntil(5s, [&] { return TitleShown(Screenshot(), scale); }));

    // The window's title, and a minimum size equal to its maximum: the compositor may not resize
    // it, nor maximise it.
    const std::string requests = ReadFile(log);
    EXPECT_NE(requests.find("set_title(\"" + std::string(identity::Form1Caption) + "\")"),
              std::string::npos);
    const std::string minimum = LastRequest(requests, "set_min_size");
    const std::string maximum = LastRequest(requests, "set_max_size");
    ASSERT_FALSE(minimum.empty());
    EXPECT_EQ(minimum.substr(minimum.find('(')), maximum.substr(maximum.find('(')));
    EXPECT_EQ(minimum.find("(0, 0)"), std::string::npos);
    EXPECT_EQ(requests.find("set_maximized"), std::string::npos);

    player.stop(SIGTERM);
    EXPECT_TRUE(player.exitedCleanly()) << player.status() << "\n" << player.logTail();
}

INSTANTIATE_TEST_SUITE_P(Wayland, WaylandPlayer, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int> &scale) {
                             return "Scale" + std::to_string(scale.param);
                         });

} // namespace
