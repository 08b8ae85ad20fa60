#pragma once

#include "Mixer.h"

#include <cstddef>
#include <memory>

namespace bass {

// The audio an output holds ahead of the sound card. A stream starts on the short length: the
// device's first request takes it whole, and a stream decodes that much as it starts to play, in
// a millisecond or two. Once playing,
// the outlet grows to the long length and the output follows as soon as the outlet holds enough:
// the device then asks for a half of it at a time, a few times a second. An output takes at
// most half of its length at once and the outlet's decoder refills it once it is half empty, so
// a take never finds it short, which would put silence in the sound.
inline constexpr std::size_t outputStartFrames = 8192;
inline constexpr std::size_t outputBufferFrames = 32768;

// What the engine's streams need of the device.
enum class OutputUse {
    idle,
    // A stream is being opened, or waits to be played: a device that takes a while to start may
    // get ready now, without playing anything, so that its start overlaps the network.
    expected,
    playing,
};

// A sound device that pulls the mix. It runs only while a stream plays, so an idle engine
// costs no processor time.
class Output {
  public:
    virtual ~Output() = default;
    virtual void setUse(OutputUse use) = 0;
};

// The default device: through libpulse when a PulseAudio server (or PipeWire's) answers and has
// a sink, otherwise, or when SDL_AUDIODRIVER names a driver, through SDL2; nullptr and an error
// code when neither can be opened.
std::unique_ptr<Output> openDefaultOutput(Mixer &mixer, int rate, int &error);
// The default device through libpulse; nullptr when no server answers or it has no sink.
std::unique_ptr<Output> openPulseOutput(Mixer &mixer, int rate);
// The default device through SDL2; nullptr and an error code when it cannot be opened.
std::unique_ptr<Output> openSdlOutput(Mixer &mixer, int rate, int &error);
// The no-sound device: consumes the mix in real time.
std::unique_ptr<Output> openSilentOutput(Mixer &mixer, int rate);

} // namespace bass
