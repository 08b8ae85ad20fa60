// station-sim: serves one or more loopback stations until SIGINT or SIGTERM, so the player can be
// pointed at 127.0.0.1 for a demo.
#include "CommandLine.h"
#include "StationSim.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <pthread.h>

namespace {

// One --port option and the --file and --bitrate that follow it; main starts one station for each.
struct Endpoint {
    int port = -1;
    std::string file;
    int bitrateKbps = 128;
};

struct Options {
    std::vector<Endpoint> endpoints;
    bool http = false;
    int titleIntervalMs = 0;
    std::vector<std::string> titles;
};

constexpr const char *kUsage =
    "usage: station-sim --port PORT --file MP3 [--bitrate KBPS] [--port PORT --file MP3 ...]\n"
    "                   [--http] [--title-interval-ms N] [--titles \"A|B|C\"]\n"
    "Serves each MP3 file looped on http://127.0.0.1:PORT/stream, with /listen.pls and\n"
    "/listen.m3u pointing to it, until interrupted.\n";

// Exits with status 2, so parseOptions needs no path back after calling it; a station that fails
// to start gives status 1 instead.
[[noreturn]] void usageError(const std::string &message) {
    std::cerr << "station-sim: " << message << "\n" << kUsage;
    std::exit(2);
}

// Empty pieces are kept: "A||B" gives three titles, the middle one empty, and an empty text gives
// one empty title, so the result is never an empty list.
std::vector<std::string> splitTitles(const std::string &text) {
    std::vector<std::string> titles;
    std::string::size_type start = 0;
    while (true) {
        const auto bar = text.find('|', start);
        // For the last piece `bar` is npos, and npos - start is still at least the length left, so
        // substr stops at the end of the text.
        titles.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos) {
            return titles;
        }
        start = bar + 1;
    }
}

// The fallbacks given to value_or only let the loop go on: failures that the command line has
// recorded are checked once, after it, before the options are returned.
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
        } else if (line.is("--port")) {
            if (const auto port = line.number(0, 65535)) {
                options.endpoints.push_back({*port, {}, 128});
            }
        } else if (line.is("--title-interval-ms")) {
            options.titleIntervalMs = line.number(0, 86'400'000).value_or(0);
        } else if (line.is("--titles")) {
            options.titles = splitTitles(line.value().value_or(""));
        } else if (line.is("--file") || line.is("--bitrate")) {
            // Both options belong to the latest --port, so order matters: in "--port 8000 --file
            // a.mp3 --port 8001 --file b.mp3 --bitrate 64", port 8000 keeps 128 kbps and port 8001
            // gets 64.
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
    if (options.endpoints.empty()) {
        usageError("no --port given");
    }
    for (const Endpoint &endpoint : options.endpoints) {
        // Catches a --port without --file as well as a --file whose value is empty.
        if (endpoint.file.empty()) {
            usageError("--port " + std::to_string(endpoint.port) + " has no --file");
        }
    }
    return options;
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

    // Declared outside the try block, so the stations live until main returns; when a later one
    // fails to start, the return below destroys those already made.
    std::vector<std::unique_ptr<stationsim::Station>> stations;
    try {
        for (const Endpoint &endpoint : options.endpoints) {
            stationsim::StationConfig config;
            config.answer = options.http ? stationsim::Answer::Http : stationsim::Answer::Icy;
            config.mp3File = endpoint.file;
            config.bitrateKbps = endpoint.bitrateKbps;
            // Without --titles the configuration keeps its own default titles. Titles, interval
            // and answer type are the same for every station; only port, file and bitrate differ.
            if (!options.titles.empty()) {
                config.titles = options.titles;
            }
            config.titleInterval = std::chrono::milliseconds(options.titleIntervalMs);
            stations.push_back(std::make_unique<stationsim::Station>(
                config, static_cast<std::uint16_t>(endpoint.port)));
            // The flush of std::endl matters when the output is a pipe: the process then sits in
            // sigwait, and a reader would not see the addresses otherwise.
            std::cout << "serving " << stations.back()->plsUrl() << " -> "
                      << stations.back()->streamUrl() << " (" << endpoint.file << ", "
                      << endpoint.bitrateKbps << " kbps)" << std::endl;
        }
    } catch (const std::exception &error) {
        std::cerr << error.what() << "\n";
        return 1;
    }

    int received = 0;
    // A signal that came while the stations were starting is still pending, since it was blocked,
    // and ends this wait at once.
    sigwait(&signals, &received);
    std::cout << "stopping" << std::endl;
    return 0;
}
