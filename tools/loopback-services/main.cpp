// Runs a private PulseAudio (or PipeWire) null sink and a loopback Icecast for a program that
// cannot link them (bench/run.py). It writes one "name value" line for each fact its caller needs,
// then "ready", or "error <reason>" and exits with 1; it stops them all when its standard input
// ends or SIGTERM, SIGINT or SIGHUP arrives, and exits with 0. Lines on its standard input stop
// and start the mount's source (bench/continuity.py) or the sound server (bench/speaker.py), each
// answered with one line.

#include "CommandLine.h"
#include "IcecastServer.h"
#include "SoundSink.h"

#include <chrono>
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

// Printed to standard error after a bad argument, which leaves standard output with just the one
// "error" line for the calling program to parse.
constexpr const char *usage =
    "usage: loopback-services [--pulse | --pipewire] [--icecast [--host ADDRESS] [--port N]\n"
    "           [--relay ADDRESS=URL]... [--name TEXT] [--frequency HZ] [--burst BYTES]\n"
    "           [--clients N] [--log-level N] [--bitrate KBPS] [--time-signal PROGRAM]]\n"
    "  --pulse      a PulseAudio daemon whose default sink is a null sink\n"
    "  --pipewire   the same through PipeWire, WirePlumber and pipewire-pulse\n"
    "  --icecast    Icecast on ADDRESS (127.0.0.1) and port N (0, a free one), its mount\n"
    "               /live.mp3 a 128 kbps MP3 sine tone of HZ (440) named TEXT, and\n"
    "               /listen.pls naming it; BYTES (65535) of burst to a new listener\n"
    "  --relay      Icecast listens on ADDRESS too, where /listen.pls names URL instead\n"
    "  --bitrate    the mount's MP3 at KBPS (128)\n"
    "  --time-signal  the mount plays PROGRAM's time signal (PROGRAM pcm) instead of the tone\n"
    "Writes pulse-server, pulse-sink and runtime-dir, or icecast-port, admin-password and\n"
    "source-start (the sources' start, CLOCK_MONOTONIC nanoseconds: the time signal's 0), then\n"
    "ready. Runs until its standard input ends or SIGTERM, SIGINT or SIGHUP. On its standard\n"
    "input, \"stop-source\" ends the mount's source (answered \"source-stopped\") and\n"
    "\"start-source\" starts it again once live (\"source-started\"); \"stop-server\" ends the\n"
    "sound server as a crash would (PulseAudio killed, PipeWire's programs stopped; answered\n"
    "\"server-stopped\") and \"start-server\" starts it again on the same socket with its null\n"
    "sink the default (\"server-started\"); or \"error <reason>\".\n";

// How often the services are checked while waiting for the end.
constexpr int checkIntervalMs = 1000;

// What `parse` fills in. An empty `sound` means that no sound server was asked for; `mount` and
// `server` keep the defaults of their own types wherever no option replaces them.
struct Options {
    std::optional<loopback::SoundServer> sound;
    bool icecast = false;
    loopback::IcecastMount mount;
    loopback::IcecastOptions server;
};

// Empty when the arguments make sense; the reason otherwise.
std::string parse(int argc, char **argv, Options &options) {
    // The value_or fallbacks below merely let each assignment go through. Whether the arguments
    // were good is asked of `line` once, after the loop, and a failure there makes the caller drop
    // `options` altogether.
    tools::CommandLine line(argc, argv);
    while (line.next()) {
        if (line.is("--pulse") || line.is("--pipewire")) {
            if (options.sound) {
                line.fail("one sound server only: " + line.argument());
            }
            options.sound = line.is("--pulse") ? loopback::SoundServer::pulseAudio
                                               : loopback::SoundServer::pipeWire;
        } else if (line.is("--icecast")) {
            options.icecast = true;
        } else if (line.is("--host")) {
            options.server.host = line.value().value_or("");
        } else if (line.is("--port")) {
            // The range passed to `number` ends at 65535, so the cast cannot lose bits. Port 0
            // asks for a free port, which is reported later as icecast-port.
            options.server.port = static_cast<std::uint16_t>(
                line.number(0, std::numeric_limits<std::uint16_t>::max()).value_or(0));
        } else if (line.is("--relay")) {
            const std::string value = line.value().value_or("");
            // The split is at the first '=', so the URL may hold more of them: "A=u?x=1" becomes
            // address "A" and URL "u?x=1". An empty address ("=u") or an empty URL ("A=") is
            // refused.
            const auto equals = value.find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
                line.fail("--relay takes ADDRESS=URL: " + value);
            } else {
                options.server.relays.push_back(
                    {value.substr(0, equals), value.substr(equals + 1)});
            }
        } else if (line.is("--name")) {
            options.mount.name = line.value().value_or("");
        } else if (line.is("--frequency")) {
            options.mount.frequency = line.number(20, 20000).value_or(0);
        } else if (line.is("--burst")) {
            options.server.burstSize = line.number(0, 16 * 1024 * 1024).value_or(0);
        } else if (line.is("--clients")) {
            options.server.clients = line.number(1, 10000).value_or(0);
        } else if (line.is("--log-level")) {
            options.server.logLevel = line.number(1, 4).value_or(0);
        } else if (line.is("--bitrate")) {
            options.mount.bitrateKbps = line.number(8, 320).value_or(0);
        } else if (line.is("--time-signal")) {
            options.mount.timeSignal = line.value().value_or("");
        } else {
            line.unknown();
        }
    }
    if (line.failed()) {
        return line.error();
    }
    // Asked after the argument errors, so that a mistyped option is reported as such and not as
    // having nothing to run.
    if (!options.sound && !options.icecast) {
        return "nothing to run: give --pulse or --pipewire, --icecast or both";
    }
    return {};
}

// The first line goes to the caller, all of it to the log.
void tell(const std::string &reason) {
    // The caller reads one line per answer, so the later lines of a longer reason must stay out of
    // standard output. Without a newline, `find` gives npos and substr keeps the whole text.
    // std::endl flushes, which matters because a pipe is otherwise buffered and the caller would
    // wait.
    std::cerr << reason << '\n';
    std::cout << "error " << reason.substr(0, reason.find('\n')) << std::endl;
}

// Gives back the exit status for main to return. Returning, unlike calling exit, runs the
// destructors of the services already started.
int fail(const std::string &reason) {
    tell(reason);
    return 1;
}

// A command for the sound server; `stopped` tells the wait below that its end was asked for.
void obeyServer(const std::string &command, loopback::SoundSink *sound, bool &stopped) {
    // `stopped` follows the server's state across commands. A start is refused until a stop has
    // been obeyed, while a second stop-server simply runs again and gets the same answer.
    if (command == "stop-server") {
        sound->stopServer();
        stopped = true;
        std::cout << "server-stopped" << std::endl;
        return;
    }
    if (!stopped) {
        tell("the sound server is running: stop-server first");
        return;
    }
    // On failure `stopped` stays true, so the main loop does not take the absent server for a
    // crash and the caller may send start-server again.
    if (!sound->startServer()) {
        tell(sound->error());
        return;
    }
    stopped = false;
    std::cout << "server-started" << std::endl;
}

// A command from the caller, answered with one line.
void obey(const std::string &command, loopback::IcecastServer *icecast, const std::string &mount,
          loopback::SoundSink *sound, bool &stopped) {
    // Without a sound server its two commands fall through to the check below and are answered as
    // unknown, just as the source commands are when Icecast was not started.
    if (sound != nullptr && (command == "stop-server" || command == "start-server")) {
        obeyServer(command, sound, stopped);
        return;
    }
    if (icecast == nullptr || (command != "stop-source" && command != "start-source")) {
        tell("unknown command: " + command);
        return;
    }
    const bool stop = command == "stop-source";
    // Both calls return an empty string for success and the reason for a failure.
    const std::string failed = stop ? icecast->stopSource(mount) : icecast->startSource(mount);
    if (!failed.empty()) {
        tell(failed);
        return;
    }
    std::cout << (stop ? "source-stopped" : "source-started") << std::endl;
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
    // Blocked before any service starts, because the default action of these signals would end the
    // process without running the destructors that stop the services. One that arrives during
    // startup stays pending and is seen by the first poll.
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
        // These facts are flushed before Icecast is started, so the caller has them even if that
        // later step fails.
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
                  << icecast->adminPassword() << "\nsource-start "
                  << std::chrono::duration_cast<std::chrono::nanoseconds>(
                         icecast->started().time_since_epoch())
                         .count()
                  << std::endl;
    }
    std::cout << "ready" << std::endl;

    // Entry 0 is the caller's commands, entry 1 the termination signals; the tests of `revents`
    // below rely on this order.
    pollfd waited[] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    char chunk[4096];
    std::string commands;
    bool serverStopped = false;
    for (;;) {
        // A timeout returns 0 with both `revents` clear, so the loop falls through to the checks
        // of the services at the bottom. An idle caller thus still learns within about a second
        // that one has died.
        if (poll(waited, 2, checkIntervalMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(std::string("cannot wait: ") + std::strerror(errno));
        }
        // Looked at before the commands, so a signal ends the program even when lines are waiting.
        // It is not read from the descriptor, since the loop is left at once.
        if (waited[1].revents != 0) {
            break;
        }
        // Tests for anything at all and not just POLLIN: a closed pipe may report only POLLHUP,
        // and the read below then returns 0. End of input and a read error both end the program
        // with status 0.
        if (waited[0].revents != 0) {
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            commands.append(chunk, static_cast<std::size_t>(got));
            // One read may bring several lines or part of one. From "stop-source\nstart-so" the
            // first command is obeyed and "start-so" stays in the buffer until its rest arrives; a
            // last line without a newline is dropped at the end of input.
            for (auto end = commands.find('\n'); end != std::string::npos;
                 end = commands.find('\n')) {
                obey(commands.substr(0, end), icecast.get(), options.mount.mount, pulse.get(),
                     serverStopped);
                commands.erase(0, end + 1);
            }
        }
        // Comes after the commands of this round, so a stop-server just obeyed has already set
        // `serverStopped` and is not reported as a server that ended by itself.
        if (pulse && !serverStopped && !pulse->running()) {
            return fail(std::string(loopback::nameOf(*options.sound)) + " ended by itself\n" +
                        pulse->story());
        }
        if (icecast && !icecast->running()) {
            return fail("icecast2 or its source ended by itself");
        }
    }
    return 0;
}
