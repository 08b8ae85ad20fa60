#pragma once

#include <cstdint>

namespace playback {

// The engine's callback for the output: data 0 when no sound has been made for a second (no sound
// server, no device), 1 when it is again. Reported for the stream in chan only; an older one's
// news is stale.
void SoundSync(std::uint32_t handle, std::uint32_t channel, std::uint32_t data, void *user);

} // namespace playback
