// The station's addresses, built into each program with the host it plays from.
#include "StationPorts.h"
#include "Worker.h"

#include <string>

namespace playback {

namespace {

std::string PlaylistAddress(int tag) {
    return "http://" DIZOD_STREAM_HOST ":" + std::to_string(StationPorts[tag]) + "/listen.pls";
}

const std::string addresses[2] = {PlaylistAddress(0), PlaylistAddress(1)};

} // namespace

const char *const urls[2] = {addresses[0].c_str(), addresses[1].c_str()};

} // namespace playback
