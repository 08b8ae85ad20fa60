#pragma once

#include "ChildProcess.h"
#include "PlayedFrameClock.h"
#include "TempDir.h"

#include <chrono>
#include <memory>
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
    // Once stopped: when the sink played the frame `seconds` into the recording, to within a few
    // milliseconds (PlayedFrameClock.h).
    std::optional<std::chrono::steady_clock::time_point> playedAt(double seconds) const {
        return clock_ ? clock_->playedAt(seconds) : std::nullopt;
    }

  private:
    friend class SoundSink;
    Recording() = default;

    std::string path_;
    ChildProcess parecord_;
    std::unique_ptr<PlayedFrameClock> clock_;
    std::string error_;
};

// A private sound server that speaks PulseAudio's protocol, whose default sink is a null sink
// named `sinkName`. While it lives, PULSE_SERVER and XDG_RUNTIME_DIR point this process and its
// children at it, so libpulse and SDL2 play into it. One at a time per process; create it before
// any thread reads the environment.
class SoundSink {
  public:
    static constexpr const char *sinkName = "dizodsink";

    virtual ~SoundSink();
    SoundSink(const SoundSink &) = delete;
    SoundSink &operator=(const SoundSink &) = delete;

    bool ok() const { return error_.empty(); }
    std::string error() const { return error_; }
    // The value of PULSE_SERVER: unix:<socket>
    std::string server() const { return "unix:" + socketPath_; }
    // The value of XDG_RUNTIME_DIR for its clients: the server's own private directory.
    std::string runtimeDir() const { return dir_.path().string(); }
    // False once a program of the server has ended.
    virtual bool running() = 0;
    // How the server's programs ended or stand, each with the last lines it wrote: for the message
    // of a server that ended by itself.
    virtual std::string story() = 0;
    // Ends the server as a crash would: its clients lose it, and the environment still names it.
    virtual void stopServer() = 0;
    // Starts it again after stopServer, on the same socket and with the null sink the default,
    // as a desktop's server comes back after a restart; false, with error() set, when it fails.
    virtual bool startServer() = 0;

    // Runs pactl against this server; true when it succeeds. `output` gets what it wrote, or why
    // it failed.
    bool pactl(const std::vector<std::string> &arguments, std::string &output);

    // Records the sink's monitor into `path`; returns once audio is arriving.
    Recording startRecording(const std::string &path);

  protected:
    explicit SoundSink(const std::string &prefix);

    // Waits until `socket` takes connections; on failure sets error() with `daemon`'s story.
    bool waitForSocket(const std::string &socket, ChildProcess &daemon);
    // HOME and the XDG directories in the private directory, which keep the server's cookie,
    // state and sockets out of the user's own.
    ChildProcess::Environment privateEnvironment() const;
    // Writes `text` into the private directory's file `name`; false, with error() set, on failure.
    bool writeFile(const std::string &name, const std::string &text);
    // Points this process and its children at the server: call once it answers.
    void publish(const std::string &socketPath);

    TempDir dir_;
    std::string error_;
    // More of parecord's options.
    std::vector<std::string> recordingOptions_;

  private:
    void setEnvironment(const std::string &name, const std::string &value);

    std::string socketPath_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    int recordings_ = 0;
    int commands_ = 0;
};

// The sound servers a test can play into.
enum class SoundServer { pulseAudio, pipeWire };

// "PulseAudio" or "PipeWire", for test names and messages.
const char *nameOf(SoundServer server);
// False when the server's programs or parecord are missing: the only reason for a test to skip.
bool installed(SoundServer server);
// Starts the server with its null sink; check ok() on the result.
std::unique_ptr<SoundSink> startSoundSink(SoundServer server);

} // namespace loopback
