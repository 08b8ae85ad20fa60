/*
 * Runs the loopback-services program as a child process and judges it from outside, by the facts
 * it prints, its HTTP answers and its exit. Services owns the child and the two pipe ends: facts()
 * reads up to "ready", which yields the port and directory the checks need, then closeInput() or
 * signal() asks the child to end and exitStatus() reaps it. The test goes through this sequence
 * with a new child for each way of ending, then looks for listeners and files left over.
 */
#include "HttpGet.h"
#include "IcecastServer.h"
#include "PulseSink.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this; posix_spawn gets it so that the child inherits
// the whole environment.
extern char **environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// loopback-services with pipes on its standard input and output.
class Services {
  public:
    explicit Services(std::vector<std::string> arguments) {
        // The path goes in front because argv[0] is also the file posix_spawn runs, without a
        // search of PATH.
        arguments.insert(arguments.begin(), LOOPBACK_SERVICES);
        // These pointers lead into the strings of `arguments`, which must therefore stay unchanged
        // until the spawn has returned.
        std::vector<char *> argv;
        for (std::string &argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int input[2];
        int output[2];
        // Close-on-exec keeps the original pipe ends out of the child, while the copies made by
        // adddup2 stay open there. Otherwise the child would hold a write end of its own input and
        // closeInput() would bring it no end of file.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        // posix_spawn returns the error instead of setting errno, and pid_ has no defined value
        // after a failure. The -1 tells the destructor that there is nothing to kill.
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        // The child's ends must be closed here too: with output[1] still open, a child that died
        // would not show up as end of file in facts().
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }

    ~Services() {
        closeInput();
        if (output_ >= 0) {
            close(output_);
        }
        // exitStatus() sets pid_ to -1 once it has reaped the child, so this reaches only one that
        // is still unreaped, as after a failed assertion.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    // "name value" lines up to "ready", by name; "error" holds the reason when one came instead.
    std::map<std::string, std::string> facts(std::chrono::seconds bound) {
        std::map<std::string, std::string> facts;
        std::string text;
        const auto deadline = Clock::now() + bound;
        for (;;) {
            // One read may bring several lines or a part of one. From "icecast-port 8000\nrea"
            // this takes the fact icecast-port = 8000 and leaves "rea" in `text` for the next read
            // to complete.
            for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n')) {
                const std::string line = text.substr(0, end);
                text.erase(0, end + 1);
                if (line == "ready") {
                    return facts;
                }
                const auto space = line.find(' ');
                facts[line.substr(0, space)] =
                    space == std::string::npos ? "" : line.substr(space + 1);
                if (line.starts_with("error")) {
                    return facts;
                }
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd readable{output_, POLLIN, 0};
            char chunk[512];
            ssize_t got = 0;
            // The time left is worked out anew from one deadline, so output that trickles in
            // cannot stretch the bound. A timeout, a failed poll, a read error and end of file all
            // end in the same "error" fact.
            if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0 ||
                (got = read(output_, chunk, sizeof chunk)) <= 0) {
                facts["error"] = "no ready within the bound";
                return facts;
            }
            text.append(chunk, static_cast<std::size_t>(got));
        }
    }

    void closeInput() {
        // The test may already have closed the input when the destructor calls this again; closing
        // the same number twice could hit a descriptor opened since.
        if (input_ >= 0) {
            close(input_);
            input_ = -1;
        }
    }

    void signal(int number) { kill(pid_, number); }

    // The exit status, or -1 when it has not exited within the bound.
    int exitStatus(std::chrono::seconds bound) {
        const auto deadline = Clock::now() + bound;
        while (Clock::now() < deadline) {
            int status = 0;
            // waitpid has no timeout, so it is polled without blocking until the bound is over.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                // Death by a signal gives 128 plus its number, as in a shell: an unhandled SIGTERM
                // would be 128 + 15 = 143, so the 0 the test expects means that the program
                // handled it and exited by itself.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

// The first few kilobytes of the answer, empty unless it was a 200.
std::string fetch(const std::string &url) {
    // A live mount has no end, so the size limit is what finishes the request.
    const httpget::Response response = httpget::Get(url, {.maxBody = 4096, .timeoutMs = 5000});
    return response.status == 200 ? response.body : std::string();
}

bool accepts(const std::string &host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// The services hand over where they are, serve the mount and both playlists, and are gone with
// their files once told to end, by either way.
TEST(LoopbackServices, ServeUntilToldToEndThenLeaveNothingBehind) {
    if (!loopback::IcecastServer::installed() || !loopback::PulseSink::installed()) {
        GTEST_SKIP() << "icecast2, ffmpeg, pulseaudio or parecord is not installed";
    }
    // Nothing here connects to this address; it only has to come back as the File1 entry of the
    // playlist on 127.0.0.3.
    const std::string farMount = "http://127.0.0.2:2014/live.mp3";
    struct Ending {
        const char *name;
        int signal;
    };
    // Signal 0 marks the round that closes the child's input instead of sending a signal.
    for (const Ending ending : {Ending{"end of input", 0}, Ending{"SIGTERM", SIGTERM}}) {
        SCOPED_TRACE(ending.name);
        Services services({"--pulse", "--icecast", "--relay", "127.0.0.3=" + farMount, "--name",
                           "Loopback tone"});
        auto facts = services.facts(60s);
        ASSERT_EQ(facts.count("error"), 0u) << facts["error"];
        const int port = std::stoi(facts["icecast-port"]);
        const std::string near = "http://127.0.0.1:" + std::to_string(port);
        EXPECT_EQ(facts["pulse-server"], "unix:" + facts["runtime-dir"] + "/native");
        EXPECT_EQ(facts["pulse-sink"], loopback::PulseSink::sinkName);
        EXPECT_TRUE(std::filesystem::exists(facts["runtime-dir"] + "/native"));
        EXPECT_FALSE(facts["admin-password"].empty());

        EXPECT_FALSE(fetch(near + "/live.mp3").empty());
        const std::string playlist = fetch(near + "/listen.pls");
        EXPECT_NE(playlist.find("File1=" + near + "/live.mp3\n"), std::string::npos) << playlist;
        EXPECT_NE(playlist.find("Title1=Loopback tone\n"), std::string::npos) << playlist;
        const std::string relayed =
            fetch("http://127.0.0.3:" + std::to_string(port) + "/listen.pls");
        EXPECT_NE(relayed.find("File1=" + farMount + "\n"), std::string::npos) << relayed;

        if (ending.signal != 0) {
            services.signal(ending.signal);
        } else {
            services.closeInput();
        }
        // The exit has to come first, as the ports and the directory can be in use until the
        // program has finished its own cleanup.
        EXPECT_EQ(services.exitStatus(20s), 0);
        EXPECT_FALSE(accepts("127.0.0.1", port));
        EXPECT_FALSE(accepts("127.0.0.3", port));
        EXPECT_FALSE(std::filesystem::exists(facts["runtime-dir"]));
    }
}

} // namespace
