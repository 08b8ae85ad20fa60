#include "PipeWireSink.h"

#include <filesystem>
#include <thread>

namespace loopback {

namespace {

constexpr auto defaultSinkBound = std::chrono::seconds(15);
constexpr auto retryInterval = std::chrono::milliseconds(50);

} // namespace

PipeWireSink::PipeWireSink() : SoundSink("dizod-pipewire") {
    // Else pipewire-pulse holds up to two seconds of the recording back, lost when it stops. A
    // shorter latency would shorten the server's cycle for every stream, as no listener's desktop
    // does, and on a busy machine a late short cycle is a hole at the sink.
    recordingOptions_ = {"--latency-msec=100"};
    if (ok()) {
        launch();
    }
}

bool PipeWireSink::startServer() {
    error_.clear();
    return launch();
}

bool PipeWireSink::startPulseServer() {
    error_.clear();
    const std::string pulseSocket = (dir_.path() / "pulse" / "native").string();
    return start(pulse_, {"pipewire-pulse"}, environment()) && waitForSocket(pulseSocket, pulse_) &&
           loadSink();
}

ChildProcess::Environment PipeWireSink::environment() const {
    const std::filesystem::path root = dir_.path();
    ChildProcess::Environment environment = privateEnvironment();
    environment.insert(environment.end(),
                       {{"PIPEWIRE_RUNTIME_DIR", root.string()},
                        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "bus").string()},
                        {"PIPEWIRE_REMOTE", "pipewire-0"}});
    return environment;
}

bool PipeWireSink::launch() {
    const std::filesystem::path root = dir_.path();
    // WirePlumber gives up on PipeWire without a session bus; this one activates no services.
    const std::string busSocket = (root / "bus").string();
    if (!writeFile("bus.conf",
                   "<busconfig><type>session</type><listen>unix:path=" + busSocket +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                       "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n")) {
        return false;
    }
    const ChildProcess::Environment environment = this->environment();
    const std::string pulseSocket = (root / "pulse" / "native").string();
    if (!start(bus_,
               {"dbus-daemon", "--nofork", "--nopidfile",
                "--config-file=" + (root / "bus.conf").string()},
               environment) ||
        !waitForSocket(busSocket, bus_) || !start(pipewire_, {"pipewire"}, environment) ||
        !waitForSocket((root / "pipewire-0").string(), pipewire_) ||
        !start(wireplumber_, {"wireplumber"}, environment) ||
        !start(pulse_, {"pipewire-pulse"}, environment) || !waitForSocket(pulseSocket, pulse_)) {
        return false;
    }
    publish(pulseSocket);
    return loadSink();
}

bool PipeWireSink::loadSink() {
    const std::string sink = std::string("sink_name=") + sinkName;
    if (std::string answer;
        !pactl({"load-module", "module-null-sink", sink, "channels=2"}, answer)) {
        error_ = "cannot load the null sink: " + answer;
        return false;
    }
    return makeSinkTheDefault();
}

PipeWireSink::~PipeWireSink() {
    stopServer();
}

bool PipeWireSink::installed() {
    return onPath("pipewire") && onPath("wireplumber") && onPath("pipewire-pulse") &&
           onPath("dbus-daemon") && onPath("pactl") && onPath("parecord");
}

bool PipeWireSink::running() {
    return bus_.running() && pipewire_.running() && wireplumber_.running() && pulse_.running();
}

std::string PipeWireSink::story() {
    std::string text;
    for (ChildProcess *program : {&bus_, &pipewire_, &wireplumber_, &pulse_}) {
        program->running();
        text += program->story() + "\n";
    }
    return text;
}

void PipeWireSink::stopServer() {
    pulse_.stop();
    wireplumber_.stop();
    pipewire_.stop();
    bus_.stop();
}

bool PipeWireSink::start(ChildProcess &program, const std::vector<std::string> &argv,
                         const ChildProcess::Environment &environment) {
    const std::string log = (dir_.path() / (argv.front() + ".out")).string();
    if (!program.start(argv, log, environment)) {
        error_ = program.status();
        return false;
    }
    return true;
}

// WirePlumber keeps the default sink, and refuses to set it until it has come up; a stream
// started before it has taken the sink as the default goes nowhere, even once it has.
bool PipeWireSink::makeSinkTheDefault() {
    const auto deadline = std::chrono::steady_clock::now() + defaultSinkBound;
    std::string answer;
    while (std::chrono::steady_clock::now() < deadline && wireplumber_.running()) {
        if (pactl({"set-default-sink", sinkName}, answer) && pactl({"get-default-sink"}, answer) &&
            answer == std::string(sinkName) + "\n") {
            return true;
        }
        std::this_thread::sleep_for(retryInterval);
    }
    error_ = "WirePlumber did not take the null sink as the default: " + answer + "\n" +
             wireplumber_.story();
    return false;
}

} // namespace loopback
