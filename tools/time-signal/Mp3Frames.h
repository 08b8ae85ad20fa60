#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace timesignal {

struct Mp3Cut {
    std::string frames;
    // Why the frames could not be cut; empty on success.
    std::string error;
};

// Frames `from` to `from + count` (not included) of a stream of bare MPEG-1 Layer III frames.
Mp3Cut cutMp3Frames(std::string_view stream, int from, int count);

} // namespace timesignal
