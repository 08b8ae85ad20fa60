#include "PulseSink.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace loopback {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto startBound = std::chrono::seconds(15);
constexpr auto pollInterval = std::chrono::milliseconds(50);
constexpr std::uintmax_t wavHeaderBytes = 44;

bool connects(const std::string &socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof address.sun_path) {
        return false;
    }
    socketPath.copy(address.sun_path, socketPath.size());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0) {
        close(fd);
    }
    return connected;
}

std::uintmax_t sizeOf(const std::string &path) {
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(path, code);
    return code ? 0 : size;
}

} // namespace

bool Recording::stop() {
    if (!error_.empty()) {
        return false;
    }
    // parecord completes the WAV header when it is interrupted, not when it is killed.
    parecord_.stop(SIGINT);
    if (!parecord_.exitedCleanly()) {
        error_ = parecord_.status() + "\n" + parecord_.logTail();
    }
    return error_.empty();
}

PulseSink::PulseSink() {
    if (!dir_.error().empty()) {
        error_ = dir_.error();
        return;
    }
    const std::filesystem::path root = dir_.path();
    socketPath_ = (root / "native").string();
    // The directory is private, so whoever reaches the socket may use it.
    const std::string script =
        "load-module module-null-sink sink_name=" + std::string(sinkName) +
        " rate=44100 channels=2 norewinds=1\nset-default-sink " + sinkName +
        "\nload-module module-native-protocol-unix auth-anonymous=1 socket=" + socketPath_ + "\n";
    {
        std::ofstream file(root / "sink.pa");
        file << script;
        if (!file) {
            error_ = "cannot write " + (root / "sink.pa").string();
            return;
        }
    }

    // HOME and the XDG directories keep the daemon's cookie and state out of the user's own.
    const ChildProcess::Environment environment = {
        {"HOME", root.string()},
        {"XDG_RUNTIME_DIR", root.string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_STATE_HOME", (root / "state").string()},
    };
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
    if (!daemon_.start(argv, (root / "pulseaudio.out").string(), environment)) {
        error_ = daemon_.status();
        return;
    }
    const auto deadline = Clock::now() + startBound;
    while (!connects(socketPath_)) {
        if (!daemon_.running() || Clock::now() >= deadline) {
            daemon_.stop();
            error_ = "pulseaudio did not open " + socketPath_ + " within " +
                     std::to_string(startBound.count()) + " s\n" + daemon_.status() + "\n" +
                     daemon_.logTail();
            return;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    setEnvironment("PULSE_SERVER", server());
    setEnvironment("XDG_RUNTIME_DIR", runtimeDir());
}

PulseSink::~PulseSink() {
    for (const auto &[name, value] : savedEnvironment_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    daemon_.stop();
}

bool PulseSink::installed() {
    return onPath("pulseaudio") && onPath("parecord");
}

void PulseSink::setEnvironment(const std::string &name, const std::string &value) {
    const char *old = std::getenv(name.c_str());
    savedEnvironment_.emplace_back(name,
                                   old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
}

Recording PulseSink::startRecording(const std::string &path) {
    Recording recording;
    recording.path_ = path;
    if (!ok()) {
        recording.error_ = "no sink: " + error_;
        return recording;
    }
    const std::string log =
        (dir_.path() / ("parecord-" + std::to_string(++recordings_) + ".out")).string();
    const std::vector<std::string> argv = {"parecord",
                                           "--server=" + server(),
                                           std::string("--device=") + sinkName + ".monitor",
                                           "--file-format=wav",
                                           "--rate=44100",
                                           "--channels=2",
                                           "--format=s16le",
                                           path};
    // A file left from an earlier run would look like a recording that already runs.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (!recording.parecord_.start(argv, log)) {
        recording.error_ = recording.parecord_.status();
        return recording;
    }
    // The null sink's monitor sends silence all the time, so data past the header means the
    // recording runs and nothing played from now on is missed.
    const auto deadline = Clock::now() + startBound;
    while (sizeOf(path) <= wavHeaderBytes) {
        if (!recording.parecord_.running() || Clock::now() >= deadline) {
            recording.parecord_.stop();
            recording.error_ = "parecord did not record into " + path + "\n" +
                               recording.parecord_.status() + "\n" + recording.parecord_.logTail();
            return recording;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    return recording;
}

} // namespace loopback
