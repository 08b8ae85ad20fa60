#pragma once

#include <chrono>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace loopback {

// A program run as a peer. It dies with the thread that started it, so a crashed or killed test
// or bench leaves nothing behind; create it on the thread that lives as long as it should.
class ChildProcess {
  public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(ChildProcess &&other) noexcept;
    ChildProcess &operator=(ChildProcess &&other) noexcept;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Runs argv[0] found on PATH with stdin from /dev/null and stdout and stderr into logPath.
    // `environment` adds to or replaces variables of this process's environment.
    bool start(const std::vector<std::string> &argv, const std::string &logPath,
               const Environment &environment = {});

    bool running();
    // Sends `signal` to a running program, e.g. SIGSTOP and SIGCONT to put it to sleep and wake it.
    void signal(int signal);
    // Sends `signal`, and SIGKILL when the program has not ended within `bound`.
    void stop(int signal = SIGTERM,
              std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

    // The reason start failed, or how the program ended.
    std::string status() const { return status_; }
    bool exitedCleanly() const { return cleanExit_; }
    // The last lines the program wrote, for failure messages.
    std::string logTail() const;
    // status(), then logTail(): what a failure message tells of the program.
    std::string story() const { return status_ + "\n" + logTail(); }

  private:
    void reaped(int waitStatus);

    pid_t pid_ = -1;
    std::string name_;
    std::string logPath_;
    std::string status_;
    bool cleanExit_ = false;
};

// The last bytes of a log file, for failure messages.
std::string fileTail(const std::string &path);

// True when `program` is an executable file in a directory of PATH.
bool onPath(const std::string &program);

} // namespace loopback
