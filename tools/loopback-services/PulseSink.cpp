#include "PulseSink.h"

#include <filesystem>

namespace loopback {

PulseSink::PulseSink() : SoundSink("dizod-pulse") {
    // The null sink plays in blocks of the shortest latency its clients ask for, and adds each
    // block to its clock in whole microseconds: 10 ms is 441 frames exactly, so it keeps time
    // (half a millisecond ran it 0.17 % fast), and the recording has each block as the sink
    // begins to play it.
    recordingOptions_ = {"--latency-msec=10"};
    if (ok()) {
        launch();
    }
}

bool PulseSink::startServer() {
    error_.clear();
    return launch();
}

bool PulseSink::launch() {
    const std::filesystem::path root = dir_.path();
    const std::string socketPath = (root / "native").string();
    // The directory is private, so whoever reaches the socket may use it.
    const std::string script =
        "load-module module-null-sink sink_name=" + std::string(sinkName) +
        " rate=44100 channels=2 norewinds=1\nset-default-sink " + sinkName +
        "\nload-module module-native-protocol-unix auth-anonymous=1 socket=" + socketPath + "\n";
    if (!writeFile("sink.pa", script)) {
        return false;
    }
    const std::vector<std::string> argv = {"pulseaudio",
                                           "--daemonize=no",
                                           "--system=no",
                                           "--use-pid-file=no",
                                           "--exit-idle-time=-1",
                                           "--realtime=no",
                                           "--high-priority=no",
                                           "--log-target=stderr",
                                           "-n",
                                           "-F",
                                           (root / "sink.pa").string()};
    if (!daemon_.start(argv, (root / "pulseaudio.out").string(), privateEnvironment())) {
        error_ = daemon_.status();
        return false;
    }
    // A killed daemon leaves its socket behind, which the new one replaces.
    if (!waitForSocket(socketPath, daemon_)) {
        return false;
    }
    publish(socketPath);
    return true;
}

PulseSink::~PulseSink() {
    daemon_.stop();
}

bool PulseSink::installed() {
    return onPath("pulseaudio") && onPath("parecord");
}

} // namespace loopback
