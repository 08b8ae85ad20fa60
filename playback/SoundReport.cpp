/*
 * Turns the engine's notices of lost and returned sound into window reports through Send.
 */
#include "SoundReport.h"

#include "Info.h"
#include "Worker.h"

namespace playback {

void SoundSync(std::uint32_t, std::uint32_t channel, std::uint32_t data, void *) {
    if (channel == chan)
        Send(data != 0 ? INFO_PLAYING : INFO_UNHEARD, 0);
}

} // namespace playback
