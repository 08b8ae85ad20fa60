#pragma once

#include "Output.h"

#include <cstddef>
#include <cstdint>

namespace bass {

// The output through SDL2 lives in a module, loaded only where the engine plays through SDL (no
// PulseAudio server answers, or SDL_AUDIODRIVER names a driver): linked in, SDL2 and the dozen
// libraries it pulls in would be mapped by every process. The module cannot see the program's
// own functions, so its sound callback reaches the mix through `render`.
extern "C" {
using MixRenderFunction = void(void *mixer, std::int16_t *out, std::size_t frames);
using SdlOutputFunction = Output *(MixRenderFunction *render, void *mixer, int rate, int &error);
}

} // namespace bass
