#pragma once

#include "SoundSink.h"

namespace loopback {

// A private PulseAudio daemon with the null sink (SoundSink).
class PulseSink final : public SoundSink {
  public:
    PulseSink();
    ~PulseSink() override;

    // False when pulseaudio or parecord is missing: the only reason for a test to skip.
    static bool installed();

    bool running() override { return daemon_.running(); }
    std::string story() override { return daemon_.story(); }
    void stopServer() override { daemon_.stop(SIGKILL); }
    bool startServer() override;

  private:
    bool launch();

    ChildProcess daemon_;
};

} // namespace loopback
