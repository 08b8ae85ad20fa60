// station-sim: serves one or more loopback stations until SIGINT or SIGTERM, so the player can be
// pointed at 127.0.0.1 for a demo, and faults them on commands from standard input for the
// shell tests.
#include "CommandLine.h"
#include "StationSim.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// One station to serve. The port of -1 is never seen in use, since parseOptions creates an entry
// only from a port it has parsed.
struct Endpoint {
    int port = -1;
    std::string file;
    int bitrateKbps = 128;
};

// Settings shared by all stations, apart from the endpoints. A metaint of -1 and an empty titles
// list mean "not given": main then leaves StationConfig's own defaults in place. A metaint of 0 is
// a real choice, no metadata.
struct Options {
    std::vector<Endpoint> endpoints;
    bool http = false;
    bool live = false;
    int metaint = -1;
    bool alignMetadata = false;
    int titleIntervalMs = 0;
    std::vector<std::string> titles;
};

constexpr const char *kUsage =
    "usage: station-sim --port PORT --file MP3 [--bitrate KBPS] [--port PORT --file MP3 ...]\n"
    "                   [--http] [--live] [--title-interval-ms N] [--titles \"A|B|C\"]\n"
    "                   [--metaint BYTES] [--align-metadata]\n"
    "Serves each MP3 file looped on http://127.0.0.1:PORT/stream, with /listen.pls and\n"
    "/listen.m3u pointing to it, until interrupted. Each listener gets the file from its start,\n"
    "64 KiB at once, then the rest at the bitrate; with --live one live stream plays from the\n"
    "start that every listener shares, as Icecast's does, each new one getting the last 64 KiB\n"
    "before the live position at once. --metaint sets the audio bytes between metadata blocks\n"
    "(8192; 0 for none); with --align-metadata a live stream's blocks fall where its position is\n"
    "a multiple of them, the same places for every listener.\n"
    "Commands on standard input, one a line, apply to every station and are answered\n"
    "\"ok <command>\" or \"error <reason>\":\n"
    "  cut            reset every stream connection\n"
    "  stall MS       the stream connections get nothing for MS milliseconds\n"
    "  stall-all MS   the same, and new connections meanwhile are not answered until then\n"
    "  restart MS     the source goes away for MS milliseconds: listeners closed, 404 meanwhile\n"
    "  title TEXT     every listener's next metadata block carries TEXT as its title\n"
    "  position       answered \"ok position BYTES\": the live audio bytes produced so far, the\n"
    "                 station's time at the bitrate\n";

constexpr int kMaxCommandMs = 3'600'000;

// Exit status 2 keeps a wrong command line apart from the 1 that main returns when a station
// cannot be started.
[[noreturn]] void usageError(const std::string &message) {
    std::cerr << "station-sim: " << message << "\n" << kUsage;
    std::exit(2);
}

// Empty pieces are kept, so n bars give n + 1 titles: "A||B" gives "A", "" and "B", and an empty
// text gives one empty title.
std::vector<std::string> splitTitles(const std::string &text) {
    std::vector<std::string> titles;
    std::string::size_type start = 0;
    while (true) {
        const auto bar = text.find('|', start);
        // For the last title bar is npos, and the huge count that results is cut down by substr to
        // what remains of the text.
        titles.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos) {
            return titles;
        }
        start = bar + 1;
    }
}

// Arguments are taken in order, which is what ties a file and bitrate to a port. The checks that
// need the whole command line wait until the loop is over.
Options parseOptions(int argc, char **argv) {
    Options options;
    tools::CommandLine line(argc, argv);
    while (line.next()) {
        if (line.is("--help") || line.is("-h")) {
            std::cout << kUsage;
            std::exit(0);
        }
        if (line.is("--http")) {
            options.http = true;
        } else if (line.is("--live")) {
            options.live = true;
        } else if (line.is("--port")) {
            if (const auto port = line.number(0, 65535)) {
                options.endpoints.push_back({*port, {}, 128});
            }
        } else if (line.is("--metaint")) {
            options.metaint = line.number(0, 1'000'000).value_or(0);
        } else if (line.is("--align-metadata")) {
            options.alignMetadata = true;
        } else if (line.is("--title-interval-ms")) {
            options.titleIntervalMs = line.number(0, 86'400'000).value_or(0);
        } else if (line.is("--titles")) {
            options.titles = splitTitles(line.value().value_or(""));
        } else if (line.is("--file") || line.is("--bitrate")) {
            // Both options change the latest endpoint, so with none yet back() must not be
            // reached. After "--port 8000 --file a.mp3 --port 8001 --file b.mp3" port 8000 has
            // a.mp3 and 8001 has b.mp3.
            if (options.endpoints.empty()) {
                line.fail(line.argument() + " must follow a --port");
            } else if (line.is("--file")) {
                options.endpoints.back().file = line.value().value_or("");
            } else {
                options.endpoints.back().bitrateKbps = line.number(8, 320).value_or(128);
            }
        } else {
            line.unknown();
        }
    }
    if (line.failed()) {
        usageError(line.error());
    }
    // At least one endpoint is also what lets command() call stations.front() for "position".
    if (options.endpoints.empty()) {
        usageError("no --port given");
    }
    for (const Endpoint &endpoint : options.endpoints) {
        if (endpoint.file.empty()) {
            usageError("--port " + std::to_string(endpoint.port) + " has no --file");
        }
    }
    return options;
}

using Stations = std::vector<std::unique_ptr<stationsim::Station>>;

// One line of standard input applied to every station, and its answer.
std::string command(std::string_view line, const Stations &stations) {
    // Only the first space separates, so a title keeps its own spaces. Without a space the name is
    // the whole line.
    const auto space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    const std::string_view argument =
        space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    // Extra words make this test fail, and "cut now" ends up answered as an unknown command.
    if (name == "cut" && argument.empty()) {
        for (const auto &station : stations) {
            station->cutListeners();
        }
        return "ok cut";
    }
    // The space is tested, not the argument: "title " with nothing after it sets an empty title,
    // while a bare "title" is an unknown command.
    if (name == "title" && space != std::string_view::npos) {
        for (const auto &station : stations) {
            station->setTitle(std::string(argument));
        }
        return "ok " + std::string(line);
    }
    // Only the first station is asked, since the answer has room for one position.
    if (name == "position" && argument.empty()) {
        return "ok position " + std::to_string(stations.front()->liveAudioPosition());
    }
    // The name is settled before the number is parsed, so a mistyped command is reported as
    // unknown and not as a bad duration.
    if (name != "stall" && name != "stall-all" && name != "restart") {
        return "error unknown command '" + std::string(line) + "'";
    }
    // Parsed before the loop below, so a rejected number leaves every station as it was.
    const auto ms = tools::wholeNumber(argument, 0, kMaxCommandMs);
    if (!ms) {
        return "error " + std::string(name) + " takes milliseconds from 0 to " +
               std::to_string(kMaxCommandMs);
    }
    const std::chrono::milliseconds duration(*ms);
    for (const auto &station : stations) {
        if (name == "restart") {
            station->restartSource(duration);
        } else {
            station->stallListeners(duration, name == "stall-all");
        }
    }
    return "ok " + std::string(line);
}

// Answers the commands of standard input until the signal comes; the end of the input or a
// failure to read it leaves the stations serving.
void serveUntilSignalled(int signalFd, const Stations &stations) {
    // The loop below relies on this order: the signal at index 0, standard input at index 1.
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Input read but not yet ended by a newline. A command may arrive in pieces: "cu" followed by
    // "t\n" still runs as "cut".
    std::string pending;
    char buffer[4096];
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the input, so waiting commands cannot delay the stop. The signal is
        // left unread in its descriptor, as nothing polls it again.
        if (fds[0].revents != 0) {
            return;
        }
        // Compared with 0 and not with POLLIN, because a closed pipe may report only POLLHUP. The
        // read then returns 0 and ends the input in the usual way.
        if (fds[1].revents == 0) {
            continue;
        }
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got > 0) {
            pending.append(buffer, static_cast<std::size_t>(got));
        } else {
            // The last line may come without its newline; no more input is waited for.
            pending += '\n';
            // poll skips a negative descriptor and clears its revents, so from here on only the
            // signal wakes the loop. Left in place, an ended input would be ready at every call
            // and the loop would spin.
            fds[1].fd = -1;
        }
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            // The line is a view into pending, so the erase has to stay after the command and its
            // answer.
            std::string_view line = std::string_view(pending).substr(0, end);
            if (line.ends_with('\r')) {
                line.remove_suffix(1);
            }
            if (!line.empty()) {
                // std::endl flushes, so a script reading through a pipe gets each answer before it
                // sends the next command.
                std::cout << command(line, stations) << std::endl;
            }
            pending.erase(0, end + 1);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    const Options options = parseOptions(argc, argv);

    // Blocked before any station thread starts, so every thread inherits the mask and the
    // signals reach only the sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The descriptor becomes readable when a blocked signal is pending, which lets one poll wait
    // for signals and commands together. Were the signals not blocked, their default action would
    // end the process instead.
    const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
    if (signalFd < 0) {
        std::cerr << "station-sim: no signalfd\n";
        return 1;
    }
    // Started in the background of an interactive shell, reading the terminal fails instead of
    // stopping the program.
    std::signal(SIGTTIN, SIG_IGN);

    // Declared outside the try block so that the stations outlive it and keep serving. Should a
    // later one throw, those already made are destroyed as main returns.
    Stations stations;
    try {
        for (const Endpoint &endpoint : options.endpoints) {
            // A fresh config for each endpoint: file, bitrate and port differ, the rest is the
            // same for all.
            stationsim::StationConfig config;
            config.answer = options.http ? stationsim::Answer::Http : stationsim::Answer::Icy;
            config.mp3File = endpoint.file;
            config.live = options.live;
            config.bitrateKbps = endpoint.bitrateKbps;
            if (options.metaint >= 0) {
                config.metaint = static_cast<std::size_t>(options.metaint);
            }
            config.alignMetadata = options.alignMetadata;
            if (!options.titles.empty()) {
                config.titles = options.titles;
            }
            config.titleInterval = std::chrono::milliseconds(options.titleIntervalMs);
            stations.push_back(std::make_unique<stationsim::Station>(
                config, static_cast<std::uint16_t>(endpoint.port)));
            // Printed only after the constructor has returned without throwing, and flushed at
            // once.
            std::cout << "serving " << stations.back()->plsUrl() << " -> "
                      << stations.back()->streamUrl() << " (" << endpoint.file << ", "
                      << endpoint.bitrateKbps << " kbps)" << std::endl;
        }
    } catch (const std::exception &error) {
        std::cerr << error.what() << "\n";
        return 1;
    }

    serveUntilSignalled(signalFd, stations);
    std::cout << "stopping" << std::endl;
    return 0;
}
