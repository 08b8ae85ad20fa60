#pragma once

#include "ChildProcess.h"
#include "TempDir.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace loopback {

// parecord writing what the sink plays into a WAV file (44100 Hz, stereo, 16 bit).
class Recording {
  public:
    Recording(Recording &&) noexcept = default;
    Recording &operator=(Recording &&) noexcept = default;
    ~Recording() { stop(); }

    bool ok() const { return error_.empty(); }
    std::string error() const { return error_; }
    const std::string &path() const { return path_; }

    // Ends the recording; the file is a complete WAV once this returns true.
    bool stop();

  private:
    friend class PulseSink;
    Recording() = default;

    std::string path_;
    ChildProcess parecord_;
    std::string error_;
};

// A private PulseAudio daemon whose default sink is a null sink named `sinkName`. While it lives,
// PULSE_SERVER and XDG_RUNTIME_DIR point this process and its children at it, so SDL2 plays
// into it. One at a time per process; create it before any thread reads the environment.
class PulseSink {
  public:
    static constexpr const char *sinkName = "dizodsink";

    PulseSink();
    ~PulseSink();
    PulseSink(const PulseSink &) = delete;
    PulseSink &operator=(const PulseSink &) = delete;

    // False when pulseaudio or parecord is missing: the only reason for a test to skip.
    static bool installed();

    bool ok() const { return error_.empty(); }
    std::string error() const { return error_; }
    // The value of PULSE_SERVER: unix:<socket>
    std::string server() const { return "unix:" + socketPath_; }
    // The value of XDG_RUNTIME_DIR for its clients: the daemon's own private directory.
    std::string runtimeDir() const { return dir_.path().string(); }
    // False once the daemon has ended.
    bool running() { return daemon_.running(); }

    // Records the sink's monitor into `path`; returns once audio is arriving.
    Recording startRecording(const std::string &path);

  private:
    void setEnvironment(const std::string &name, const std::string &value);

    TempDir dir_{"dizod-pulse"};
    std::string socketPath_;
    ChildProcess daemon_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    int recordings_ = 0;
    std::string error_;
};

} // namespace loopback
