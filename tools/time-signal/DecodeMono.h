#pragma once

#include <string>
#include <vector>

namespace timesignal {

struct MonoAudio {
    // All channels mixed, full scale = 1.
    std::vector<float> samples;
    int rate = 0;
    // Why the file could not be read; empty on success.
    std::string error;
};

// Decodes the best audio stream of a file (a WAV recording, an MP3, anything FFmpeg reads).
MonoAudio decodeMono(const std::string &path);

} // namespace timesignal
