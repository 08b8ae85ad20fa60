#pragma once

#include "SoundSink.h"

namespace loopback {

// PipeWire as a desktop runs it, headless: the pipewire daemon, WirePlumber as its session
// manager and pipewire-pulse for PulseAudio's clients, with a session bus of their own and the
// null sink loaded through pactl (SoundSink).
class PipeWireSink final : public SoundSink {
  public:
    PipeWireSink();
    ~PipeWireSink() override;

    // False when a program of the four or parecord is missing: the only reason for a test to skip.
    static bool installed();

    bool running() override;
    std::string story() override;
    void stopServer() override;
    bool startServer() override;
    // pipewire-pulse alone, as a desktop restarts it: PulseAudio's clients lose the server, and
    // the null sink, which it loaded, goes with it and comes back with it.
    void stopPulseServer() { pulse_.stop(); }
    bool startPulseServer();

  private:
    bool launch();
    bool start(ChildProcess &program, const std::vector<std::string> &argv,
               const ChildProcess::Environment &environment);
    ChildProcess::Environment environment() const;
    bool loadSink();
    bool makeSinkTheDefault();

    // In the order they start; stopped the other way round.
    ChildProcess bus_;
    ChildProcess pipewire_;
    ChildProcess wireplumber_;
    ChildProcess pulse_;
};

} // namespace loopback
