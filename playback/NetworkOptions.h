#pragma once

namespace playback {

// The engine's network options for the station's addresses: follow the playlist, no pre-buffer
// wait inside the create (the worker reports the buffering itself), and the environment's proxy.
void SetNetworkOptions();

} // namespace playback
