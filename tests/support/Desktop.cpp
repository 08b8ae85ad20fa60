#include "Desktop.h"

#include "WaitUntil.h"

#include <fstream>
#include <sstream>
#include <unistd.h>

namespace testsupport {

using namespace std::chrono_literals;

namespace {

std::string ReadFile(const std::filesystem::path &path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

} // namespace

Desktop::Desktop(const std::filesystem::path &dir) : dir_(dir) {
    // A display number no other X server on this machine uses.
    for (int number = 70 + getpid() % 400, tries = 0; tries < 20; ++number, ++tries) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        if (std::filesystem::exists(socket) ||
            std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            continue;
        display_ = std::to_string(number);
        display_.insert(0, 1, ':');
        if (!server_.start({"Xvfb", display_, "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                           (dir_ / "xvfb.log").string())) {
            error_ = server_.status();
            return;
        }
        if (waitUntil(
                10s, [&] { return std::filesystem::exists(socket) || !server_.running(); }, 50ms) &&
            server_.running())
            break;
        server_.stop();
        display_.clear();
    }
    if (display_.empty()) {
        error_ = "no X display could be started: " + server_.logTail();
        return;
    }
    if (!windowManager_.start({"openbox"}, (dir_ / "openbox.log").string(), environment())) {
        error_ = windowManager_.status();
        return;
    }
    // A window mapped while the window manager is still starting may be left unmapped by it.
    const bool managing = waitUntil(
        10s,
        [&] {
            const auto check = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
            return check && check->find("window id") != std::string::npos;
        },
        50ms);
    if (!managing)
        error_ = "openbox did not take the display: " + windowManager_.logTail();
}

std::optional<std::string> Desktop::run(const std::vector<std::string> &argv) {
    const auto log = dir_ / ("client-" + std::to_string(++clients_) + ".log");
    ChildProcess client;
    if (!client.start(argv, log.string(), environment()))
        return std::nullopt;
    waitUntil(10s, [&] { return !client.running(); });
    client.stop();
    if (!client.exitedCleanly())
        return std::nullopt;
    return ReadFile(log);
}

std::optional<std::string> Desktop::waitForWindow(const std::string &title) {
    std::optional<std::string> id;
    waitUntil(
        20s,
        [&] {
            const auto found =
                run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
            if (found && !found->empty())
                id = found->substr(0, found->find('\n'));
            return id.has_value();
        },
        50ms);
    return id;
}

bool Desktop::keys(const std::vector<std::string> &names) {
    std::vector<std::string> argv = {"xdotool", "key", "--delay", "150"};
    argv.insert(argv.end(), names.begin(), names.end());
    return run(argv).has_value();
}

} // namespace testsupport
