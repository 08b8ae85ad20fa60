/*
 * Computes the test signal directly from a station sample. The sample is reduced to its place in
 * the period, which gives the step, its tone from the de Bruijn sequence and the sine's phase. A
 * second table, built from the same sequence, leads back from a pair of neighbouring tones to a
 * step. Both tables are made once, on first use.
 */
#include "TimeSignal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace timesignal {

namespace {

// The standard construction: the concatenation, in lexicographic order, of the Lyndon words over
// kTones symbols whose length divides 2.
std::array<int, kSteps> makeSequence() {
    std::array<int, kSteps> sequence{};
    std::size_t length = 0;
    std::array<int, 3> word{};
    // Extends word at place t, where p is the length of the Lyndon prefix so far. The output runs
    // 0, 0 1, 0 2 up to 0 15, then 1, 1 2 and so on: 16 single symbols and 120 pairs fill the 256
    // steps.
    auto build = [&](auto &self, int t, int p) -> void {
        if (t > 2) {
            if (2 % p == 0) {
                for (int i = 1; i <= p; ++i) {
                    sequence[length++] = word[static_cast<std::size_t>(i)];
                }
            }
            return;
        }
        word[static_cast<std::size_t>(t)] = word[static_cast<std::size_t>(t - p)];
        self(self, t + 1, p);
        for (int j = word[static_cast<std::size_t>(t - p)] + 1; j < kTones; ++j) {
            word[static_cast<std::size_t>(t)] = j;
            self(self, t + 1, t);
        }
    };
    build(build, 1, 1);
    return sequence;
}

std::array<int, kTones * kTones> makeStepAfter(const std::array<int, kSteps> &sequence) {
    std::array<int, kTones * kTones> after{};
    for (int step = 0; step < kSteps; ++step) {
        const int from = sequence[static_cast<std::size_t>(step)];
        const int to = sequence[static_cast<std::size_t>((step + 1) % kSteps)];
        // The sequence starts 0, 0, 1, so the pair (0, 1) maps to step 2. The modulo joins the
        // last step to the first: (15, 0) maps to step 0.
        after[static_cast<std::size_t>(from * kTones + to)] = (step + 1) % kSteps;
    }
    return after;
}

} // namespace

double signalMaxStep() {
    return 2 * std::numbers::pi * kToneHz.back() * kAmplitude / kSampleRate;
}

const std::array<int, kSteps> &toneSequence() {
    static const std::array<int, kSteps> sequence = makeSequence();
    return sequence;
}

int stepAfter(int from, int to) {
    static const std::array<int, kTones *kTones> after = makeStepAfter(toneSequence());
    return after[static_cast<std::size_t>(from * kTones + to)];
}

double signalAt(double stationSample) {
    // floor keeps negative samples in the period too: -1 becomes 2,822,399.
    const double inPeriod =
        stationSample - std::floor(stationSample / static_cast<double>(kPeriodSamples)) *
                            static_cast<double>(kPeriodSamples);
    // A tiny negative sample can round up to the full period, which would give step 256; the clamp
    // holds it at 255.
    const auto step = std::min<std::int64_t>(
        static_cast<std::int64_t>(inPeriod / static_cast<double>(kStepSamples)), kSteps - 1);
    const double intoStep = inPeriod - static_cast<double>(step * kStepSamples);
    const int hz =
        kToneHz[static_cast<std::size_t>(toneSequence()[static_cast<std::size_t>(step)])];
    return kAmplitude * std::sin(2 * std::numbers::pi * hz * intoStep / kSampleRate);
}

// The remainder of a negative number is negative in C++, hence the added period and second
// remainder.
Generator::Generator(std::int64_t stationSample)
    : position_(((stationSample % kPeriodSamples) + kPeriodSamples) % kPeriodSamples) {}

void Generator::fill(std::span<std::int16_t> interleaved) {
    for (std::size_t i = 0; i + 1 < interleaved.size(); i += kChannels) {
        const auto sample = static_cast<std::int16_t>(
            std::lround(signalAt(static_cast<double>(position_)) * 32767));
        interleaved[i] = sample;
        interleaved[i + 1] = sample;
        position_ = (position_ + 1) % kPeriodSamples;
    }
}

} // namespace timesignal
