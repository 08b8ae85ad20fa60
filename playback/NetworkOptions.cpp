#include "NetworkOptions.h"

#include "Bass.h"

namespace playback {

namespace {

// An empty text makes the engine use the environment's proxy settings; it stays for the whole run
// because the engine is handed its address.
char Proxy[100] = {};

} // namespace

void SetNetworkOptions() {
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, Proxy);
}

} // namespace playback
