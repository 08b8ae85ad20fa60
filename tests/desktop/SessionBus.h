#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <optional>
#include <string>

namespace testsupport {

// A private D-Bus session daemon on a socket of its own. While it lives, DBUS_SESSION_BUS_ADDRESS
// points this process and its children at it. Create it before any thread reads the environment.
class SessionBus {
  public:
    SessionBus();
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    // False when dbus-daemon is missing: the only reason for a test to skip.
    static bool installed();

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &address() const { return address_; }

  private:
    loopback::TempDir dir_{"dizod-bus"};
    std::string address_;
    loopback::ChildProcess daemon_;
    bool changed_ = false;
    std::optional<std::string> saved_;
    std::string error_;
};

} // namespace testsupport
