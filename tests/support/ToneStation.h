#pragma once

#include "StationSim.h"

#include <string>

namespace testsupport {

// A station of the committed tone fixtures, as the tests play the player's two addresses:
// 96 kbps is a 440 Hz tone, 128 kbps a 660 Hz one. For programs that link the station simulator.
inline stationsim::StationConfig ToneStation(int kbps,
                                             stationsim::Fault fault = stationsim::Fault::None) {
    stationsim::StationConfig config;
    config.mp3File = std::string(STATION_SIM_FIXTURES) +
                     (kbps == 96 ? "/tone-440-96k.mp3" : "/tone-660-128k.mp3");
    config.bitrateKbps = kbps == 96 ? 96 : 128;
    config.fault = fault;
    return config;
}

} // namespace testsupport
