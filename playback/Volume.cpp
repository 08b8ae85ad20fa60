#include "Volume.h"

#include "Bass.h"

#include <algorithm>

namespace playback {

// Reads the engine's volume directly; only SetVolume clamps, so 1.5 becomes 1.
float Volume() {
    return BASS_GetVolume();
}

void SetVolume(float volume) {
    BASS_SetVolume(std::clamp(volume, 0.0f, 1.0f));
}

} // namespace playback
