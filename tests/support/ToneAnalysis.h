#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace testsupport {

struct ToneInfo {
    // The strongest frequency in the loudest part of the sound; 0 for silence.
    double frequencyHz = 0;
    // RMS of the loudest part, full scale = 1; about 0.707 for a full-scale sine.
    double rms = 0;
    double seconds = 0;
    // Why the file could not be read; empty on success.
    std::string error;
};

// Reads a WAV file (or any audio file FFmpeg decodes), all channels mixed.
ToneInfo analyseWav(const std::string &path);
// Interleaved 16-bit samples.
ToneInfo analyseS16(std::span<const std::int16_t> samples, int channels = 2,
                    int sampleRate = 44100);

// How long the sound in the file is louder than `threshold` (RMS, full scale = 1), in 10 ms
// steps; -1 when the file cannot be read.
double audibleSeconds(const std::string &path, double threshold);

} // namespace testsupport
