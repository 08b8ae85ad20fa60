// The engine alone, driven the way the player drives it (its settings, its cache of stream
// addresses), on commands from bench/run.py read one per line on standard input:
//   play  opens the address, waits until the player would start (over 75 % buffered), starts the
//         output, and answers "playing <asked> <created> <started> <download> <current> <end>":
//         three CLOCK_MONOTONIC times in nanoseconds, then the buffer's positions at the first
//         poll;
//   warm  opens the connections ahead, as the player does when the listener shows the intent to
//         play, and answers "warming" at once;
//   free  frees the stream and answers "freed";
//   quit  (or the end of input) releases the engine and ends the program.
// A failure answers "error <what> <engine error code>". The program says "ready" once the engine
// is initialised, so the program's own start-up is never part of a measurement.
#include "Bass.h"
#include "Buffering.h"
#include "EngineLifetime.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The player has no bound here; the bench has, so a station that stalls ends the run.
constexpr auto bufferingBound = 15s;

long long nanoseconds(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

void statusProc(const void *, std::uint32_t, void *) {}

struct Positions {
    std::uint64_t download = 0;
    std::uint64_t current = 0;
    std::uint64_t end = 0;

    bool read(std::uint32_t chan) {
        download = BASS_StreamGetFilePosition(chan, BASS_FILEPOS_DOWNLOAD);
        current = BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT);
        end = BASS_StreamGetFilePosition(chan, BASS_FILEPOS_END);
        return download != UINT64_MAX && current != UINT64_MAX && end != UINT64_MAX && end != 0;
    }
};

// Returns the stream, or 0 after printing why.
std::uint32_t play(const char *url) {
    const Clock::time_point asked = Clock::now();
    const std::uint32_t chan =
        BASS_StreamCreateURL(url, 0, BASS_STREAM_STATUS, statusProc, nullptr);
    if (chan == 0) {
        std::printf("error create %d\n", BASS_ErrorGetCode());
        return 0;
    }
    const Clock::time_point created = Clock::now();
    const Clock::time_point deadline = created + bufferingBound;
    Positions first;
    Positions now;
    bool polled = false;
    for (;;) {
        if (!now.read(chan)) {
            std::printf("error position %d\n", BASS_ErrorGetCode());
            BASS_StreamFree(chan);
            return 0;
        }
        if (!polled) {
            first = now;
            polled = true;
        }
        if (const auto percent = playback::BufferedPercent(chan);
            percent && playback::BufferedEnough(*percent)) {
            break;
        }
        if (Clock::now() >= deadline) {
            std::printf("error buffering %d\n", BASS_ERROR_TIMEOUT);
            BASS_StreamFree(chan);
            return 0;
        }
        std::this_thread::sleep_for(playback::BufferingPollInterval);
    }
    if (!BASS_ChannelPlay(chan, 0)) {
        std::printf("error play %d\n", BASS_ErrorGetCode());
        BASS_StreamFree(chan);
        return 0;
    }
    std::printf("playing %lld %lld %lld %llu %llu %llu\n", nanoseconds(asked), nanoseconds(created),
                nanoseconds(Clock::now()), static_cast<unsigned long long>(first.download),
                static_cast<unsigned long long>(first.current),
                static_cast<unsigned long long>(first.end));
    return chan;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <stream or playlist address>\n", argv[0]);
        return 2;
    }
    if (!playback::OpenEngine(-1)) {
        std::fprintf(stderr, "cannot open the sound output (engine error %d)\n",
                     BASS_ErrorGetCode());
        return 1;
    }
    playback::RememberStreamAddresses();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::puts("ready");

    std::uint32_t chan = 0;
    std::string command;
    while (std::getline(std::cin, command) && command != "quit") {
        if (command == "play" && chan == 0) {
            chan = play(argv[1]);
        } else if (command == "warm" && BASS_StreamPreconnectURL(argv[1])) {
            std::puts("warming");
        } else if (command == "free" && chan != 0) {
            BASS_StreamFree(chan);
            chan = 0;
            std::puts("freed");
        } else {
            std::printf("error command %d\n", BASS_ERROR_ILLPARAM);
        }
    }
    BASS_Free();
    return 0;
}
