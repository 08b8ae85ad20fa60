// station-sim: serves one or more loopback stations until SIGINT or SIGTERM, so the player can be
// pointed at 127.0.0.1 for a demo.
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

[[noreturn]] void usageError(const std::string &message) {
    std::cerr << "station-sim: " << message << "\n" << kUsage;
    std::exit(2);
}

int parseNumber(const std::string &text, const std::string &option, int low, int high) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < low || value > high) {
        usageError(option + " needs a number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

std::vector<std::string> splitTitles(const std::string &text) {
    std::vector<std::string> titles;
    std::string::size_type start = 0;
    while (true) {
        const auto bar = text.find('|', start);
        titles.push_back(text.substr(start, bar - start));
        if (bar == std::string::npos) {
            return titles;
        }
        start = bar + 1;
    }
}

Options parseOptions(int argc, char **argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::cout << kUsage;
            std::exit(0);
        }
        if (option == "--http") {
            options.http = true;
            continue;
        }
        if (i + 1 >= argc) {
            usageError(option == "--port" || option == "--file" || option == "--bitrate" ||
                               option == "--title-interval-ms" || option == "--titles"
                           ? option + " needs a value"
                           : "unknown option '" + option + "'");
        }
        const std::string value = argv[++i];
        if (option == "--port") {
            options.endpoints.push_back({parseNumber(value, option, 0, 65535), {}, 128});
        } else if (option == "--title-interval-ms") {
            options.titleIntervalMs = parseNumber(value, option, 0, 86'400'000);
        } else if (option == "--titles") {
            options.titles = splitTitles(value);
        } else if (option == "--file" || option == "--bitrate") {
            if (options.endpoints.empty()) {
                usageError(option + " must follow a --port");
            }
            Endpoint &endpoint = options.endpoints.back();
            if (option == "--file") {
                endpoint.file = value;
            } else {
                endpoint.bitrateKbps = parseNumber(value, option, 8, 320);
            }
        } else {
            usageError("unknown option '" + option + "'");
        }
    }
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

    std::vector<std::unique_ptr<stationsim::Station>> stations;
    try {
        for (const Endpoint &endpoint : options.endpoints) {
            stationsim::StationConfig config;
            config.answer = options.http ? stationsim::Answer::Http : stationsim::Answer::Icy;
            config.mp3File = endpoint.file;
            config.bitrateKbps = endpoint.bitrateKbps;
            if (!options.titles.empty()) {
                config.titles = options.titles;
            }
            config.titleInterval = std::chrono::milliseconds(options.titleIntervalMs);
            stations.push_back(std::make_unique<stationsim::Station>(
                config, static_cast<std::uint16_t>(endpoint.port)));
            std::cout << "serving " << stations.back()->plsUrl() << " -> "
                      << stations.back()->streamUrl() << " (" << endpoint.file << ", "
                      << endpoint.bitrateKbps << " kbps)" << std::endl;
        }
    } catch (const std::exception &error) {
        std::cerr << error.what() << "\n";
        return 1;
    }

    int received = 0;
    sigwait(&signals, &received);
    std::cout << "stopping" << std::endl;
    return 0;
}
