/*
 * Decodes audio to one mono channel and measures it in three ways: the pitch and level of its
 * loudest part, its level step by step, and the continuity of a tone. The public functions decode
 * or mix first, then hand spans of the samples to the helpers, which copy nothing and so depend on
 * the decoded buffer staying alive. soundStretches cuts the recording at long silences, looks for
 * short gaps in each piece, then has measurePhase compare the tone's phase with its own steady
 * advance. Nothing is shared between calls, and decoding errors come back in the result.
 */
#include "ToneAnalysis.h"

#include "DecodeMono.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/tx.h>
}

namespace testsupport {

namespace {

using Mono = timesignal::MonoAudio;

// 8192 samples at 44.1 kHz: 186 ms segments, 5.4 Hz between FFT bins before interpolation.
constexpr int segmentFrames = 8192;

// Memory from av_calloc has to go back through av_free; the default delete[] of unique_ptr would
// be undefined behaviour.
struct AvFreer {
    void operator()(void *memory) const { av_free(memory); }
};
struct TxFreer {
    void operator()(AVTXContext *context) const { av_tx_uninit(&context); }
};

double rmsOf(std::span<const float> samples) {
    // Guards the division below; an empty span counts as silence.
    if (samples.empty()) {
        return 0;
    }
    double sum = 0;
    for (float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// The FFT peak of a Hann-windowed segment, refined between bins by a parabola through the
// logarithms of the peak and its neighbours (exact for a Gaussian, close for Hann).
double dominantFrequency(std::span<const float> segment, int rate) {
    AVTXContext *rawTx = nullptr;
    av_tx_fn transform = nullptr;
    const float scale = 1.0f;
    if (av_tx_init(&rawTx, &transform, AV_TX_FLOAT_FFT, 0, segmentFrames, &scale, 0) < 0) {
        return 0;
    }
    // Owned from here on, so the early return below releases the context too.
    std::unique_ptr<AVTXContext, TxFreer> tx(rawTx);
    // The transform's SIMD code needs FFmpeg's alignment, which std::vector does not promise.
    const std::unique_ptr<AVComplexFloat[], AvFreer> in(
        static_cast<AVComplexFloat *>(av_calloc(segmentFrames, sizeof(AVComplexFloat))));
    const std::unique_ptr<AVComplexFloat[], AvFreer> out(
        static_cast<AVComplexFloat *>(av_calloc(segmentFrames, sizeof(AVComplexFloat))));
    if (!in || !out) {
        return 0;
    }
    // A segment shorter than the transform gets a window of its own length, and the rest of the
    // input stays zero from av_calloc. The bins therefore keep the same spacing for every length.
    const std::size_t length = std::min<std::size_t>(segment.size(), segmentFrames);
    for (std::size_t i = 0; i < length; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                 static_cast<double>(length));
        in[i].re = static_cast<float>(segment[i] * hann);
    }
    transform(tx.get(), out.get(), in.get(), sizeof(AVComplexFloat));

    // The input is real, so the upper half of the spectrum mirrors the lower and is left out. The
    // tiny addend keeps the logarithm finite for an empty bin.
    std::vector<double> level(segmentFrames / 2);
    for (std::size_t k = 0; k < level.size(); ++k) {
        level[k] = std::log(std::hypot(out[k].re, out[k].im) + 1e-12);
    }
    // Starting at 1 and stopping one short of the end means the peak has a neighbour on both
    // sides, and the constant offset in bin 0 is not taken for a tone.
    std::size_t peak = 1;
    for (std::size_t k = 2; k + 1 < level.size(); ++k) {
        if (level[k] > level[peak]) {
            peak = k;
        }
    }
    const double left = level[peak - 1];
    const double centre = level[peak];
    const double right = level[peak + 1];
    const double curvature = left - 2 * centre + right;
    // Levels 1, 3, 2 give a curvature of -3 and an offset of 0.5 * (1 - 2) / -3 = 0.17, towards
    // the higher neighbour. With the peak in bin 82 at 44100 Hz that makes 82.17 * 44100 / 8192,
    // about 442 Hz. A flat top has no curvature and keeps the bin's own frequency.
    const double offset = curvature < 0 ? 0.5 * (left - right) / curvature : 0;
    return (static_cast<double>(peak) + offset) * rate / segmentFrames;
}

// Measures the loudest segment, so silence around a tone does not dilute its level. Segments
// overlap by half, and samples after the last whole one are not examined: of 10000 samples only
// the first 8192 count, as the next segment would end at 12288. A shorter sound is measured whole.
ToneInfo analyse(const std::vector<float> &samples, int rate) {
    ToneInfo info;
    if (samples.empty() || rate <= 0) {
        return info;
    }
    info.seconds = static_cast<double>(samples.size()) / rate;
    const std::span<const float> all(samples);
    std::span<const float> loudest = all.first(std::min<std::size_t>(all.size(), segmentFrames));
    info.rms = rmsOf(loudest);
    for (std::size_t start = segmentFrames / 2; start + segmentFrames <= all.size();
         start += segmentFrames / 2) {
        const std::span<const float> segment = all.subspan(start, segmentFrames);
        const double rms = rmsOf(segment);
        if (rms > info.rms) {
            info.rms = rms;
            loudest = segment;
        }
    }
    // Below one step of 16-bit audio there is no tone to find.
    if (info.rms > 1.0 / 32768) {
        info.frequencyHz = dominantFrequency(loudest, rate);
    }
    return info;
}

} // namespace

ToneInfo analyseWav(const std::string &path) {
    Mono mono = timesignal::decodeMono(path);
    if (!mono.error.empty()) {
        ToneInfo info;
        info.error = mono.error;
        return info;
    }
    return analyse(mono.samples, mono.rate);
}

// Averages each frame's channels, so opposite signals cancel: 16384 and -16384 give 0. An
// incomplete last frame is dropped. With no channels nothing is mixed, and the result is all zeros
// with an empty error.
ToneInfo analyseS16(std::span<const std::int16_t> samples, int channels, int sampleRate) {
    std::vector<float> mono;
    if (channels > 0) {
        mono.reserve(samples.size() / static_cast<std::size_t>(channels));
        for (std::size_t i = 0; i + static_cast<std::size_t>(channels) <= samples.size();
             i += static_cast<std::size_t>(channels)) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                sum += static_cast<float>(samples[i + static_cast<std::size_t>(c)]) / 32768.0f;
            }
            mono.push_back(sum / static_cast<float>(channels));
        }
    }
    return analyse(mono, sampleRate);
}

namespace {

std::vector<double> rmsStepsOf(const Mono &mono, double stepSeconds) {
    std::vector<double> result;
    const auto step = static_cast<std::size_t>(mono.rate * stepSeconds);
    const std::span<const float> all(mono.samples);
    // A step shorter than one sample truncates to 0, and without the first condition the loop
    // would never advance. An incomplete last step is left out.
    for (std::size_t start = 0; step > 0 && start + step <= all.size(); start += step) {
        result.push_back(rmsOf(all.subspan(start, step)));
    }
    return result;
}

} // namespace

double audibleSeconds(const std::string &path, double threshold) {
    const Mono mono = timesignal::decodeMono(path);
    if (!mono.error.empty()) {
        return -1;
    }
    const std::vector<double> steps = rmsStepsOf(mono, 0.01);
    const auto loud = std::count_if(steps.begin(), steps.end(),
                                    [threshold](double rms) { return rms > threshold; });
    // Each step lasts a hundredth of a second, so 250 loud steps are 2.5 seconds, wherever in the
    // file they lie.
    return static_cast<double>(loud) / 100.0;
}

std::vector<double> rmsSteps(const std::string &path, double stepSeconds) {
    const Mono mono = timesignal::decodeMono(path);
    return mono.error.empty() ? rmsStepsOf(mono, stepSeconds) : std::vector<double>{};
}

namespace {

// Below this a sample counts as silence: about 33 steps of 16-bit audio, far under any tone the
// tests play, far over the rounding noise of a server's resampler.
constexpr float quiet = 1e-3f;
// A tone passes through zero twice in each period, so a few quiet samples are normal; only a
// longer run is a break.
constexpr double shortestGapSeconds = 0.005;
// The phase is read over 20 ms, every 5 ms, and compared across 20 ms: no overlap, so a jump
// shows whole.
constexpr double phaseWindowSeconds = 0.020;
constexpr double phaseHopSeconds = 0.005;

// A range of samples, counted from the start of the span that was searched.
struct Run {
    std::size_t start;
    std::size_t length;
};

// The runs of at least `shortest` silent samples.
std::vector<Run> silences(std::span<const float> samples, std::size_t shortest) {
    std::vector<Run> runs;
    std::size_t start = 0;
    // Goes one past the last sample, which acts as a loud one and closes a run that reaches the
    // end. `shortest` must be at least 1, or each loud sample would report an empty run.
    for (std::size_t i = 0; i <= samples.size(); ++i) {
        if (i < samples.size() && std::fabs(samples[i]) < quiet) {
            continue;
        }
        if (i - start >= shortest) {
            runs.push_back({start, i - start});
        }
        start = i + 1;
    }
    return runs;
}

// Brings an angle to its equivalent nearest zero, between -pi and pi. A step from 175 to -175
// degrees then reads as 10, not -350.
double wrapped(double radians) {
    return std::remainder(radians, 2 * std::numbers::pi);
}

// Finds the largest phase jump and its place, counted from the start of `sound`. At 44100 Hz a
// window is 882 samples, a hop 220, and windows four hops apart are compared. Sound shorter than
// one FFT segment leaves the stretch as it was.
void measurePhase(std::span<const float> sound, int rate, SoundStretch &stretch) {
    const auto window = static_cast<std::size_t>(phaseWindowSeconds * rate);
    const auto hop = static_cast<std::size_t>(phaseHopSeconds * rate);
    const std::size_t apart = window / hop;
    if (sound.size() < segmentFrames || sound.size() < 2 * window) {
        return;
    }
    // Radians per sample, from the middle of the sound, away from its edges.
    const double omega =
        2 * std::numbers::pi *
        dominantFrequency(sound.subspan((sound.size() - segmentFrames) / 2, segmentFrames), rate) /
        rate;
    // Each window's phase against a clock of the tone's frequency: steady for a steady tone, or
    // advancing evenly when the frequency found is a little off.
    std::vector<double> phases;
    for (std::size_t start = 0; start + window <= sound.size(); start += hop) {
        std::complex<double> sum;
        for (std::size_t i = 0; i < window; ++i) {
            const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                     static_cast<double>(window));
            // The clock runs on start + i, not i alone; restarting it in each window would add the
            // tone's own advance over a hop to every phase.
            sum +=
                sound[start + i] * hann * std::polar(1.0, -omega * static_cast<double>(start + i));
        }
        phases.push_back(std::arg(sum));
    }
    if (phases.size() <= apart + 1) {
        return;
    }
    std::vector<double> steps;
    for (std::size_t k = 0; k + 1 < phases.size(); ++k) {
        steps.push_back(wrapped(phases[k + 1] - phases[k]));
    }
    // The median ignores the few steps that a jump disturbs: steps of 2, 2, 90 and 2 degrees give
    // 2, where the mean would give 24. The reordering does no harm, as only this one value is
    // used.
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                     steps.end());
    const double advance = steps[steps.size() / 2];
    for (std::size_t k = 0; k + apart < phases.size(); ++k) {
        // With an advance of 1 degree a hop, phases of 10 and 104 degrees four hops apart leave a
        // jump of 104 - 10 - 4 = 90.
        const double jump = std::fabs(wrapped(phases[k + apart] - phases[k] -
                                              static_cast<double>(apart) * advance)) *
                            180 / std::numbers::pi;
        if (jump > stretch.largestPhaseJumpDegrees) {
            stretch.largestPhaseJumpDegrees = jump;
            // The jump lies between the two windows' centres.
            stretch.phaseJumpAtSeconds =
                static_cast<double>(k * hop + window) / static_cast<double>(rate);
        }
    }
}

} // namespace

Stretches soundStretches(const std::string &path, double silenceSeconds, double settleSeconds) {
    const Mono mono = timesignal::decodeMono(path);
    Stretches result;
    if (!mono.error.empty() || mono.rate <= 0) {
        result.error = mono.error.empty() ? path + " has no sample rate" : mono.error;
        return result;
    }
    const std::span<const float> all(mono.samples);
    const double rate = mono.rate;
    // The silences that part stretches, with one at each end of the file.
    std::vector<Run> partings = {{0, 0}};
    for (const Run &run : silences(all, static_cast<std::size_t>(silenceSeconds * rate))) {
        partings.push_back(run);
    }
    // A silence touching either end of the file leaves an empty stretch beside its end marker,
    // which the loop skips. A wholly silent file thus gives no stretches and no error.
    partings.push_back({all.size(), 0});
    for (std::size_t p = 0; p + 1 < partings.size(); ++p) {
        const std::size_t start = partings[p].start + partings[p].length;
        const std::size_t end = partings[p + 1].start;
        if (end <= start) {
            continue;
        }
        const std::span<const float> sound = all.subspan(start, end - start);
        SoundStretch stretch;
        stretch.startSeconds = static_cast<double>(start) / rate;
        stretch.seconds = static_cast<double>(sound.size()) / rate;
        // Silences long enough to part stretches are already outside this span. A shorter one at
        // the very start or end of the file is still inside, and counts as a gap.
        for (const Run &gap :
             silences(sound, static_cast<std::size_t>(shortestGapSeconds * rate))) {
            if (static_cast<double>(gap.length) / rate * 1000 > stretch.longestGapMs) {
                stretch.longestGapMs = static_cast<double>(gap.length) / rate * 1000;
                stretch.gapAtSeconds = static_cast<double>(gap.start) / rate;
            }
        }
        // Limited to the stretch's length so that subspan stays in range; a stretch that ends
        // before settling passes on an empty span and gets no phase reading.
        const auto settle = std::min(sound.size(), static_cast<std::size_t>(settleSeconds * rate));
        measurePhase(sound.subspan(settle), mono.rate, stretch);
        // measurePhase counted from the settled part. Where it found no jump this is just the
        // settle time, so the place means something only when largestPhaseJumpDegrees is above 0.
        stretch.phaseJumpAtSeconds += static_cast<double>(settle) / rate;
        result.stretches.push_back(stretch);
    }
    return result;
}

} // namespace testsupport
