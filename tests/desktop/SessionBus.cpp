/*
 * Runs a dbus-daemon on a socket in a temporary folder and points DBUS_SESSION_BUS_ADDRESS at it
 * once the socket is there. A step that fails leaves its reason in error_ and ends the constructor
 * before the environment is touched. The destructor puts the variable back, then stops the daemon.
 */
#include "SessionBus.h"

#include "WaitUntil.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace testsupport {

using namespace std::chrono_literals;

SessionBus::SessionBus() {
    if (!dir_.error().empty()) {
        error_ = dir_.error();
        return;
    }
    const auto socket = dir_.path() / "bus";
    address_ = "unix:path=" + socket.string();
    if (!daemon_.start(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
            (dir_.path() / "dbus-daemon.log").string())) {
        error_ = daemon_.status();
        return;
    }
    // The wait also ends when the daemon exits, so a failed start is reported at once; the second
    // check tells the two outcomes apart.
    if (!waitUntil(10s, [&] { return std::filesystem::exists(socket) || !daemon_.running(); }) ||
        !daemon_.running()) {
        error_ = "dbus-daemon did not start: " + daemon_.logTail();
        return;
    }
    if (const char *old = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        saved_ = old;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    changed_ = true;
}

SessionBus::~SessionBus() {
    // Without a saved value the variable was unset before, so it is removed, not set to an empty
    // string.
    if (changed_ && saved_)
        setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    else if (changed_)
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    daemon_.stop();
}

bool SessionBus::installed() {
    return loopback::onPath("dbus-daemon");
}

} // namespace testsupport
