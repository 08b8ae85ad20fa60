#include "Desktop.h"

#include "WaitUntil.h"

#include <fstream>
#include <sstream>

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
    // Xvfb picks a display number no other X server uses, and writes it once it listens. On a
    // loaded machine its keymap compiler has been seen to fail once, so it gets a second try.
    const auto log = dir_ / "xvfb.log";
    for (int tries = 0; tries < 2 && display_.empty(); ++tries) {
        if (!server_.start(
                {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                log.string())) {
            error_ = server_.status();
            return;
        }
        waitUntil(
            10s,
            [&] {
                std::istringstream lines(ReadFile(log));
                // Whole lines only: the number may be half written.
                for (std::string line; std::getline(lines, line) && !lines.eof();)
                    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                        display_ = ":" + line;
                return !display_.empty() || !server_.running();
            },
            50ms);
    }
    if (display_.empty()) {
        error_ = "no X display could be started: " + server_.logTail();
        return;
    }
    // A window mapped while the window manager is still starting may be left unmapped by it; and
    // on a loaded machine openbox has been seen to miss a display that had just come up, so it
    // gets a few tries.
    for (int tries = 0; tries < 3; ++tries) {
        if (!windowManager_.start({"openbox"}, (dir_ / "openbox.log").string(), environment())) {
            error_ = windowManager_.status();
            return;
        }
        const bool managing = waitUntil(
            10s,
            [&] {
                const auto check = run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
                return (check && check->find("window id") != std::string::npos) ||
                       !windowManager_.running();
            },
            50ms);
        if (managing && windowManager_.running())
            return;
        windowManager_.stop();
    }
    error_ = "openbox did not take the display " + display_ + ": " + windowManager_.logTail() +
             "\nXvfb: " + server_.logTail();
}

std::optional<std::string> Desktop::run(const std::vector<std::string> &argv) {
    const auto log = dir_ / ("client-" + std::to_string(++clients_) + ".log");
    loopback::ChildProcess client;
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
