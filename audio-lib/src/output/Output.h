#pragma once

#include "Mixer.h"

#include <memory>

namespace bass {

// A sound device that pulls the mix. It runs only while a stream plays, so an idle engine
// costs no processor time.
class Output {
  public:
    virtual ~Output() = default;
    virtual void setActive(bool active) = 0;
};

// The default device through SDL2; nullptr and an error code when it cannot be opened.
std::unique_ptr<Output> openSdlOutput(Mixer &mixer, int rate, int &error);
// The no-sound device: consumes the mix in real time.
std::unique_ptr<Output> openSilentOutput(Mixer &mixer, int rate);

} // namespace bass
