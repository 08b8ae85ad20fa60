#pragma once

namespace playback {

// The volume of everything the engine plays, 0 to 1 (values outside are clamped), for this run
// only: the player keeps no settings.
float Volume();
void SetVolume(float volume);

} // namespace playback
