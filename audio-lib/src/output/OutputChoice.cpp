// Which output plays: each platform's outputs in the order they are tried.
#include "Output.h"

#include "Bass.h"

#include <cstdlib>

namespace bass {
namespace {

using OpenOutput = std::unique_ptr<Output>(Mixer &mixer, int rate, int &error);

struct Choice {
    OpenOutput *open;
    // Plays sound: the default device's; the no-sound device is device 0's alone, and the default
    // device never falls back to it, so that a machine without sound fails rather than play
    // nothing.
    bool sound;
};

#ifdef _WIN32
constexpr Choice outputs[] = {
    {&openWasapiOutput, true},
    {&openSilentOutput, false},
};
#else
// A driver named for SDL is a choice of SDL, so PulseAudio steps aside.
std::unique_ptr<Output> openPulseUnlessSdlNamed(Mixer &mixer, int rate, int &error) {
    if (std::getenv("SDL_AUDIODRIVER") != nullptr) {
        error = BASS_ERROR_DRIVER;
        return nullptr;
    }
    return openPulseOutput(mixer, rate, error);
}

constexpr Choice outputs[] = {
    {&openPulseUnlessSdlNamed, true},
    {&openSdlOutput, true},
    {&openSilentOutput, false},
};
#endif

} // namespace

std::unique_ptr<Output> openOutput(int device, Mixer &mixer, int rate, int &error) {
    const bool sound = device != 0;
    for (const Choice &choice : outputs) {
        if (choice.sound != sound) {
            continue;
        }
        if (auto output = choice.open(mixer, rate, error)) {
            return output;
        }
    }
    return nullptr;
}

} // namespace bass
