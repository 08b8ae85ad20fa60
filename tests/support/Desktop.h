#pragma once

#include "ChildProcess.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

// Xvfb with openbox on a display of its own, for running the real program; both end with the
// object.
class Desktop {
  public:
    explicit Desktop(const std::filesystem::path &dir);

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    loopback::ChildProcess::Environment environment() const { return {{"DISPLAY", display_}}; }

    // Runs an X client to its end, within a bound; its output, or nothing when it failed.
    std::optional<std::string> run(const std::vector<std::string> &argv);

    // The id of the visible window with this title, once there is one.
    std::optional<std::string> waitForWindow(const std::string &title);

    bool keys(const std::vector<std::string> &names);

  private:
    std::filesystem::path dir_;
    std::string display_;
    std::string error_;
    loopback::ChildProcess server_;
    loopback::ChildProcess windowManager_;
    int clients_ = 0;
};

} // namespace testsupport
