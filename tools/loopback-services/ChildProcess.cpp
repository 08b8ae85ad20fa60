/*
 * Starts a program with fork and exec, follows it by its pid and ends it. start() prepares
 * arguments, environment and descriptors before the fork, then reads a pipe that tells whether
 * exec worked. From then on pid_ is the state that counts: it is -1 unless a child is still to be
 * reaped, and reaped() resets it and records how the program ended. running() reaps as a side
 * effect, so signal() and stop() ask it first and do not signal a pid already collected.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace loopback {

namespace {

std::vector<std::string> mergedEnvironment(const ChildProcess::Environment &changes) {
    // The map holds one value per name, so a change replaces the inherited one: LANG=C with the
    // change LANG=de leaves only LANG=de.
    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto &[name, value] : changes) {
        variables[name] = value;
    }
    std::vector<std::string> result;
    for (const auto &[name, value] : variables) {
        result.push_back(name + "=" + value);
    }
    return result;
}

// The result points into texts, which must outlive it unchanged; the closing null ends the array
// as exec expects.
std::vector<char *> pointers(std::vector<std::string> &texts) {
    std::vector<char *> result;
    for (auto &text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// Only async-signal-safe calls: the parent may have other threads holding locks.
[[noreturn]] void execChild(pid_t parent, int input, int output, int errorPipe, char *const *argv,
                            char *const *envp) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no death signal would come; the changed parent
    // pid reveals that.
    if (getppid() != parent) {
        _exit(127);
    }
    // The signal mask survives exec, so a SIGTERM blocked in the starting thread would otherwise
    // stay blocked in the program and stop() would wait out its bound.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across exec; the stop signals must work.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // The copies dup2 makes lack the close-on-exec flag, so they stay open in the program while
    // the originals close.
    dup2(input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execvpe(argv[0], argv, envp);
    const int failure = errno;
    ssize_t written = write(errorPipe, &failure, sizeof failure);
    static_cast<void>(written);
    _exit(127);
}

} // namespace

ChildProcess::~ChildProcess() {
    stop();
}

ChildProcess::ChildProcess(ChildProcess &&other) noexcept {
    *this = std::move(other);
}

ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept {
    if (this != &other) {
        // A program this object still holds is ended first, since overwriting its pid would leave
        // nobody to stop or reap it.
        stop();
        // With -1 the other object holds no child, so its destructor leaves the moved program
        // running.
        pid_ = std::exchange(other.pid_, -1);
        name_ = std::move(other.name_);
        logPath_ = std::move(other.logPath_);
        status_ = std::move(other.status_);
        cleanExit_ = other.cleanExit_;
    }
    return *this;
}

bool ChildProcess::start(const std::vector<std::string> &argv, const std::string &logPath,
                         const Environment &environment) {
    stop();
    name_ = argv.empty() ? std::string() : argv.front();
    logPath_ = logPath;
    cleanExit_ = false;
    if (argv.empty()) {
        status_ = "no program given";
        return false;
    }

    // Everything the child needs is prepared here: after fork it may not allocate.
    std::vector<std::string> arguments = argv;
    std::vector<std::string> variables = mergedEnvironment(environment);
    const std::vector<char *> argvPointers = pointers(arguments);
    const std::vector<char *> envPointers = pointers(variables);

    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int output = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int errorPipe[2] = {-1, -1};
    if (input < 0 || output < 0 || pipe2(errorPipe, O_CLOEXEC) != 0) {
        status_ =
            name_ + ": cannot open /dev/null, " + logPath + " or a pipe: " + std::strerror(errno);
        for (int fd : {input, output, errorPipe[0], errorPipe[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        return false;
    }

    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        execChild(parent, input, output, errorPipe[1], argvPointers.data(), envPointers.data());
    }
    // Saved at once, because the close calls below may change errno.
    const int forkError = errno;
    close(input);
    close(output);
    // While the parent kept this write end open, the read below would not see the end of the pipe
    // after a successful exec.
    close(errorPipe[1]);
    if (pid < 0) {
        close(errorPipe[0]);
        status_ = name_ + ": fork failed: " + std::strerror(forkError);
        return false;
    }

    // The pipe closes on a successful exec; an errno arrives when exec failed.
    int execError = 0;
    ssize_t got;
    do {
        got = read(errorPipe[0], &execError, sizeof execError);
    } while (got < 0 && errno == EINTR);
    close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof execError)) {
        // The child exits right after sending its errno. It is reaped here because pid_ is not set
        // yet, so no other method would do it.
        waitpid(pid, nullptr, 0);
        status_ = name_ + ": cannot run: " + std::strerror(execError);
        return false;
    }
    pid_ = pid;
    status_ = name_ + ": running";
    return true;
}

bool ChildProcess::running() {
    if (pid_ < 0) {
        return false;
    }
    int waitStatus = 0;
    // With WNOHANG, waitpid returns 0 while the program lives, even when it is stopped; its pid
    // comes back once, when it has ended.
    if (waitpid(pid_, &waitStatus, WNOHANG) == pid_) {
        reaped(waitStatus);
        return false;
    }
    return true;
}

void ChildProcess::signal(int signal) {
    if (running()) {
        kill(pid_, signal);
    }
}

void ChildProcess::stop(int signal, std::chrono::milliseconds bound) {
    if (!running()) {
        return;
    }
    kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!running()) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // SIGKILL also ends a program put to sleep by SIGSTOP, which would not act on SIGTERM until
    // woken.
    kill(pid_, SIGKILL);
    int waitStatus = 0;
    while (waitpid(pid_, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    reaped(waitStatus);
    // Appended after reaped(), which writes status_ anew.
    status_ += " (did not end within " + std::to_string(bound.count()) + " ms of signal " +
               std::to_string(signal) + ")";
}

void ChildProcess::reaped(int waitStatus) {
    pid_ = -1;
    cleanExit_ = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
    if (WIFEXITED(waitStatus)) {
        status_ = name_ + ": exited with status " + std::to_string(WEXITSTATUS(waitStatus));
    } else if (WIFSIGNALED(waitStatus)) {
        status_ = name_ + ": killed by signal " + std::to_string(WTERMSIG(waitStatus));
    }
}

std::string ChildProcess::logTail() const {
    return fileTail(logPath_);
}

std::string fileTail(const std::string &path) {
    constexpr std::streamoff tailBytes = 2000;
    std::ifstream log(path, std::ios::binary | std::ios::ate);
    if (!log) {
        return {};
    }
    // The file was opened at its end, so tellg gives its size: 5000 bytes are read from offset
    // 3000, 800 bytes from 0.
    const std::streamoff size = log.tellg();
    log.seekg(size > tailBytes ? size - tailBytes : 0);
    std::ostringstream text;
    text << log.rdbuf();
    return text.str();
}

bool onPath(const std::string &program) {
    const char *path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        const std::filesystem::path candidate = std::filesystem::path(directory) / program;
        // Directories usually have the execute bit too, so access alone would accept one with the
        // program's name.
        if (access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
            return true;
        }
    }
    return false;
}

} // namespace loopback
