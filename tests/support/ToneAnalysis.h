#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

// The RMS (full scale = 1) of each step of `stepSeconds` in the file, all channels mixed; empty
// when the file cannot be read.
std::vector<double> rmsSteps(const std::string &path, double stepSeconds);

// A stretch of sound between silences, and what breaks it: a gap, or a jump in the phase of its
// tone (a click, where audio was skipped or played twice).
struct SoundStretch {
    double startSeconds = 0;
    double seconds = 0;
    // The longest run of silence inside it, ms (runs shorter than 5 ms are not counted), and
    // where it starts, seconds after the stretch's start.
    double longestGapMs = 0;
    double gapAtSeconds = 0;
    // The largest change of the tone's phase over 20 ms beyond its steady advance, degrees, and
    // where, seconds after the stretch's start.
    double largestPhaseJumpDegrees = 0;
    double phaseJumpAtSeconds = 0;
};

struct Stretches {
    std::vector<SoundStretch> stretches;
    // Why the file could not be read; empty on success.
    std::string error;
};

// Splits a recording of a steady tone into the stretches of sound that `silenceSeconds` or more
// of silence part, and measures each one's continuity: gaps from its first sound, the phase from
// `settleSeconds` on (an MP3 stream joined mid-way decodes its first granule, 13 ms, without the
// one before, so its phase is not yet the tone's).
Stretches soundStretches(const std::string &path, double silenceSeconds, double settleSeconds);

} // namespace testsupport
