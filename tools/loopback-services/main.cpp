// Runs a private PulseAudio (or PipeWire) null sink and a loopback Icecast for a program that
// cannot link them (bench/run.py). It writes one "name value" line for each fact its caller needs,
// then "ready", or "error <reason>" and exits with 1; it stops them all when its standard input
// ends or SIGTERM, SIGINT or SIGHUP arrives, and exits with 0.

#include "IcecastServer.h"
#include "SoundSink.h"

#include <charconv>
#include <csignal>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *usage =
    "usage: loopback-services [--pulse | --pipewire] [--icecast [--host ADDRESS] [--port N]\n"
    "           [--relay ADDRESS=URL]... [--name TEXT] [--frequency HZ] [--burst BYTES]\n"
    "           [--clients N] [--log-level N]]\n"
    "  --pulse      a PulseAudio daemon whose default sink is a null sink\n"
    "  --pipewire   the same through PipeWire, WirePlumber and pipewire-pulse\n"
    "  --icecast    Icecast on ADDRESS (127.0.0.1) and port N (0, a free one), its mount\n"
    "               /live.mp3 a 128 kbps MP3 sine tone of HZ (440) named TEXT, and\n"
    "               /listen.pls naming it; BYTES (65535) of burst to a new listener\n"
    "  --relay      Icecast listens on ADDRESS too, where /listen.pls names URL instead\n"
    "Writes pulse-server, pulse-sink and runtime-dir, or icecast-port and admin-password, then\n"
    "ready. Runs until its standard input ends or SIGTERM, SIGINT or SIGHUP.\n";

// How often the services are checked while waiting for the end.
constexpr int checkIntervalMs = 1000;

struct Options {
    std::optional<loopback::SoundServer> sound;
    bool icecast = false;
    loopback::IcecastMount mount;
    loopback::IcecastOptions server;
};

bool number(const std::string &text, int lowest, int highest, int &value) {
    int parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed < lowest ||
        parsed > highest) {
        return false;
    }
    value = parsed;
    return true;
}

// Empty when the arguments make sense; the reason otherwise.
std::string parse(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--pulse" || option == "--pipewire") {
            if (options.sound) {
                return "one sound server only: " + option;
            }
            options.sound = option == "--pulse" ? loopback::SoundServer::pulseAudio
                                                : loopback::SoundServer::pipeWire;
            continue;
        }
        if (option == "--icecast") {
            options.icecast = true;
            continue;
        }
        if (i + 1 >= argc) {
            return "unknown option or one without its value: " + option;
        }
        const std::string value = argv[++i];
        const std::string badNumber = "out of range or not a number for " + option + ": " + value;
        int port = 0;
        if (option == "--host") {
            options.server.host = value;
        } else if (option == "--port") {
            if (!number(value, 0, std::numeric_limits<std::uint16_t>::max(), port)) {
                return badNumber;
            }
            options.server.port = static_cast<std::uint16_t>(port);
        } else if (option == "--relay") {
            const auto equals = value.find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
                return "--relay takes ADDRESS=URL: " + value;
            }
            options.server.relays.push_back({value.substr(0, equals), value.substr(equals + 1)});
        } else if (option == "--name") {
            options.mount.name = value;
        } else if (option == "--frequency") {
            if (!number(value, 20, 20000, options.mount.frequency)) {
                return badNumber;
            }
        } else if (option == "--burst") {
            if (!number(value, 0, 16 * 1024 * 1024, options.server.burstSize)) {
                return badNumber;
            }
        } else if (option == "--clients") {
            if (!number(value, 1, 10000, options.server.clients)) {
                return badNumber;
            }
        } else if (option == "--log-level") {
            if (!number(value, 1, 4, options.server.logLevel)) {
                return badNumber;
            }
        } else {
            return "unknown option: " + option;
        }
    }
    if (!options.sound && !options.icecast) {
        return "nothing to run: give --pulse or --pipewire, --icecast or both";
    }
    return {};
}

// The first line goes to the caller, all of it to the log.
int fail(const std::string &reason) {
    std::cerr << reason << '\n';
    std::cout << "error " << reason.substr(0, reason.find('\n')) << std::endl;
    return 1;
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (const std::string wrong = parse(argc, argv, options); !wrong.empty()) {
        const int status = fail(wrong);
        std::cerr << usage;
        return status;
    }

    // Taken from a descriptor rather than by handlers, so that the wait below sees them. The
    // children get the default mask back (ChildProcess).
    sigset_t ending;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&ending, signal);
    }
    const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
    if (signals < 0 || sigprocmask(SIG_BLOCK, &ending, nullptr) != 0) {
        return fail(std::string("cannot take the termination signals: ") + std::strerror(errno));
    }

    // In this order, so that Icecast (its sources first) ends before the sink.
    std::unique_ptr<loopback::SoundSink> pulse;
    std::unique_ptr<loopback::IcecastServer> icecast;
    if (options.sound) {
        if (!loopback::installed(*options.sound)) {
            return fail(std::string(loopback::nameOf(*options.sound)) + " is not installed");
        }
        pulse = loopback::startSoundSink(*options.sound);
        if (!pulse->ok()) {
            return fail(pulse->error());
        }
        std::cout << "pulse-server " << pulse->server() << "\npulse-sink "
                  << loopback::SoundSink::sinkName << "\nruntime-dir " << pulse->runtimeDir()
                  << std::endl;
    }
    if (options.icecast) {
        if (!loopback::IcecastServer::installed()) {
            return fail("icecast2 or ffmpeg is not installed");
        }
        icecast = std::make_unique<loopback::IcecastServer>(
            std::vector<loopback::IcecastMount>{options.mount}, options.server);
        if (!icecast->ok()) {
            return fail(icecast->error());
        }
        std::cout << "icecast-port " << icecast->port() << "\nadmin-password "
                  << icecast->adminPassword() << std::endl;
    }
    std::cout << "ready" << std::endl;

    pollfd waited[] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    char ignored[4096];
    for (;;) {
        if (poll(waited, 2, checkIntervalMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(std::string("cannot wait: ") + std::strerror(errno));
        }
        if (waited[1].revents != 0) {
            break;
        }
        if (waited[0].revents != 0 && read(STDIN_FILENO, ignored, sizeof ignored) <= 0) {
            break;
        }
        if (pulse && !pulse->running()) {
            return fail(std::string(loopback::nameOf(*options.sound)) + " ended by itself");
        }
        if (icecast && !icecast->running()) {
            return fail("icecast2 or its source ended by itself");
        }
    }
    return 0;
}
