/*
 * Holds what both sound servers share: waiting for a daemon's socket, running pactl against it,
 * and recording the sink's monitor with parecord. A derived class writes its configuration with
 * writeFile(), starts its daemons in privateEnvironment(), and calls waitForSocket() before
 * publish(). A failure of the sink goes into error_, while a failed recording keeps its reason in
 * the Recording. The process's environment is changed by publish() and put back by the destructor.
 */
#include "SoundSink.h"

#include "PipeWireSink.h"
#include "PulseSink.h"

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
constexpr auto commandBound = std::chrono::seconds(10);
constexpr auto pollInterval = std::chrono::milliseconds(20);
// The clock turns file sizes into frames with these: 176444 bytes less the 44 of the header, at 4
// bytes a frame (two 16-bit channels), are 44100 frames, one second.
constexpr std::uintmax_t wavHeaderBytes = 44;
constexpr int recordedRate = 44100;
constexpr int recordedFrameBytes = 4;

// Connects rather than looking for the file, since a killed daemon's socket file stays behind
// although nobody answers on it.
bool connects(const std::string &socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path that exactly fills sun_path is refused too: the last byte must stay zero, as the
    // initialisation left it, to end the string.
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

// A file that does not exist yet counts as empty, so startRecording() simply goes on waiting until
// parecord has created it.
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
    // The clock ends after parecord, so that it still watches while the last frames are written.
    if (clock_) {
        clock_->stop();
    }
    if (!parecord_.exitedCleanly()) {
        error_ = parecord_.story();
    }
    return error_.empty();
}

SoundSink::SoundSink(const std::string &prefix) : dir_(prefix) {
    error_ = dir_.error();
}

// An empty optional means the variable was not set before, which differs from set but empty. The
// values go back in the order they were saved, so each name may be saved only once.
SoundSink::~SoundSink() {
    for (const auto &[name, value] : savedEnvironment_) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

// Gives up early when the daemon has ended, and otherwise at the bound. On failure the daemon is
// stopped here, and error_ holds its status and the tail of its log.
bool SoundSink::waitForSocket(const std::string &socket, ChildProcess &daemon) {
    const auto deadline = Clock::now() + startBound;
    while (!connects(socket)) {
        if (!daemon.running() || Clock::now() >= deadline) {
            daemon.stop();
            error_ = daemon.status() + ": did not open " + socket + " within " +
                     std::to_string(startBound.count()) + " s\n" + daemon.logTail();
            return false;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    return true;
}

ChildProcess::Environment SoundSink::privateEnvironment() const {
    const std::filesystem::path root = dir_.path();
    return {
        {"HOME", root.string()},
        {"XDG_RUNTIME_DIR", root.string()},
        {"XDG_CONFIG_HOME", (root / "config").string()},
        {"XDG_STATE_HOME", (root / "state").string()},
    };
}

bool SoundSink::writeFile(const std::string &name, const std::string &text) {
    std::ofstream file(dir_.path() / name);
    file << text;
    if (!file) {
        error_ = "cannot write " + (dir_.path() / name).string();
    }
    return static_cast<bool>(file);
}

// Runs its body once per sink. Saving again after a restart would record the sink's own values as
// the ones to restore.
void SoundSink::publish(const std::string &socketPath) {
    // A server started again answers on the same socket, which the environment names already.
    if (!socketPath_.empty()) {
        return;
    }
    socketPath_ = socketPath;
    setEnvironment("PULSE_SERVER", server());
    setEnvironment("XDG_RUNTIME_DIR", runtimeDir());
}

void SoundSink::setEnvironment(const std::string &name, const std::string &value) {
    const char *old = std::getenv(name.c_str());
    // Copied before setenv(), which may invalidate the pointer from getenv().
    savedEnvironment_.emplace_back(name,
                                   old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
}

// On success `output` is what the command printed, line end included; on failure it starts with
// the command's status. Each call numbers its own log, so no earlier answer is mixed in.
bool SoundSink::pactl(const std::vector<std::string> &arguments, std::string &output) {
    std::vector<std::string> argv = {"pactl", "--server=" + server()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ChildProcess command;
    const std::string log =
        (dir_.path() / ("pactl-" + std::to_string(++commands_) + ".out")).string();
    if (!command.start(argv, log)) {
        output = command.status();
        return false;
    }
    const auto deadline = Clock::now() + commandBound;
    while (command.running() && Clock::now() < deadline) {
        std::this_thread::sleep_for(pollInterval);
    }
    command.stop();
    output = fileTail(log);
    if (!command.exitedCleanly()) {
        output = command.status() + "\n" + output;
        return false;
    }
    return true;
}

// Blocks until frames arrive or the bound passes. The caller has to look at the returned Recording
// for an error, as the sink's own error_ stays untouched.
Recording SoundSink::startRecording(const std::string &path) {
    Recording recording;
    recording.path_ = path;
    if (!ok()) {
        recording.error_ = "no sink: " + error_;
        return recording;
    }
    const std::string log =
        (dir_.path() / ("parecord-" + std::to_string(++recordings_) + ".out")).string();
    std::vector<std::string> argv = {"parecord",
                                     "--server=" + server(),
                                     std::string("--device=") + sinkName + ".monitor",
                                     "--file-format=wav",
                                     "--rate=" + std::to_string(recordedRate),
                                     "--channels=2",
                                     "--format=s16le"};
    argv.insert(argv.end(), recordingOptions_.begin(), recordingOptions_.end());
    argv.push_back(path);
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
            recording.error_ =
                "parecord did not record into " + path + "\n" + recording.parecord_.story();
            return recording;
        }
        std::this_thread::sleep_for(pollInterval);
    }
    // On the heap because the clock's thread holds its address, which must not change when the
    // Recording is moved.
    recording.clock_ =
        std::make_unique<PlayedFrameClock>(path, wavHeaderBytes, recordedFrameBytes, recordedRate);
    return recording;
}

const char *nameOf(SoundServer server) {
    return server == SoundServer::pulseAudio ? "PulseAudio" : "PipeWire";
}

bool installed(SoundServer server) {
    return server == SoundServer::pulseAudio ? PulseSink::installed() : PipeWireSink::installed();
}

// The constructors launch the server themselves, so the result is never null but may have failed:
// check ok() before use.
std::unique_ptr<SoundSink> startSoundSink(SoundServer server) {
    if (server == SoundServer::pulseAudio) {
        return std::make_unique<PulseSink>();
    }
    return std::make_unique<PipeWireSink>();
}

} // namespace loopback
