#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

// A test signal in which every moment maps back to the station's own time: a tone that steps
// every 250 ms through a de Bruijn sequence of order 2 over 16 tones, so that each ordered pair of
// neighbouring tones occurs once a period and the change from one tone to the next says where in
// the period it is.
namespace timesignal {

constexpr int kSampleRate = 44100;
constexpr int kChannels = 2;
constexpr int kTones = 16;
constexpr int kSteps = kTones * kTones;
constexpr std::int64_t kStepSamples = kSampleRate / 4;
// 64 s: 2,822,400 samples, exactly 2450 MP3 frames of 1152 samples.
constexpr std::int64_t kPeriodSamples = kSteps * kStepSamples;
constexpr double kPeriodSeconds = static_cast<double>(kPeriodSamples) / kSampleRate;
constexpr int kMp3FrameSamples = 1152;
constexpr int kPeriodMp3Frames = static_cast<int>(kPeriodSamples / kMp3FrameSamples);
static_assert(kPeriodMp3Frames * kMp3FrameSamples == kPeriodSamples);
constexpr double kAmplitude = 0.5;

// Evenly spaced from 412 Hz to 3232 Hz, 188 Hz apart: a 5 ms window tells neighbours apart, none
// is a harmonic of another, and each is a multiple of 4 Hz, so a step holds whole cycles and
// every step starts at phase 0. The phase runs on across steps without a jump, and the signal at a
// station sample is known without playing it from the start.
constexpr std::array<int, kTones> kToneHz = {412,  600,  788,  976,  1164, 1352, 1540, 1728,
                                             1916, 2104, 2292, 2480, 2668, 2856, 3044, 3232};
static_assert(std::ranges::all_of(kToneHz, [](int hz) { return hz % 4 == 0; }));

// The largest sample-to-sample step of the signal, full scale = 1: its highest tone's slope.
double signalMaxStep();

// The tone of each step of a period, indices into kToneHz.
const std::array<int, kSteps> &toneSequence();

// The step that begins where tone `from` gives way to tone `to`: the one place in a period where
// that pair of neighbours occurs.
int stepAfter(int from, int to);

// The signal at a station sample (fractions allowed; any value, the period repeats), full
// scale = 1.
double signalAt(double stationSample);

// Interleaved 16-bit stereo of the signal from a station sample on, in pieces of any size.
class Generator {
  public:
    explicit Generator(std::int64_t stationSample);
    // Fills all of `interleaved`, both channels of a frame alike, and moves on.
    void fill(std::span<std::int16_t> interleaved);

  private:
    std::int64_t position_;
};

} // namespace timesignal
