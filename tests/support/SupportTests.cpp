// The tests' own helpers: the tone analysis that judges what was heard.
#include "ToneAnalysis.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace {

using namespace testsupport;

// Returns interleaved samples with the same value left and right: 1.0 s gives 44100 frames, so
// 88200 samples. The amplitude is a fraction of full scale and must not exceed 1, or the cast to
// 16 bits would overflow.
std::vector<std::int16_t> stereoSine(double frequency, double amplitude, double seconds) {
    const auto frames = static_cast<std::size_t>(seconds * 44100);
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        const double value =
            amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * i / 44100.0);
        samples.push_back(static_cast<std::int16_t>(value));
        samples.push_back(static_cast<std::int16_t>(value));
    }
    return samples;
}

TEST(ToneAnalysis, FindsTheToneOfTheLoudestPart) {
    struct Case {
        double quiet;
        double loud;
    };
    // The loud tone is higher in two cases and lower in one, so always picking the higher or the
    // lower tone would fail.
    for (const Case &c : {Case{660, 440}, Case{440, 660}, Case{1000, 2500}}) {
        std::vector<std::int16_t> samples = stereoSine(c.quiet, 0.1, 1.0);
        const std::vector<std::int16_t> loud = stereoSine(c.loud, 0.5, 1.0);
        samples.insert(samples.end(), loud.begin(), loud.end());

        const ToneInfo info = analyseS16(samples);
        EXPECT_NEAR(info.frequencyHz, c.loud, 2.0) << "quiet " << c.quiet << " Hz first";
        // A sine's RMS is its peak over the square root of 2, here about 0.354. Averaging in the
        // quiet second would give about 0.255, well outside the tolerance.
        EXPECT_NEAR(info.rms, 0.5 / std::numbers::sqrt2, 0.01);
        EXPECT_NEAR(info.seconds, 2.0, 0.001);
    }
}

TEST(ToneAnalysis, SilenceHasNoTone) {
    // Two channels of 44100 zeros, hence one second.
    const std::vector<std::int16_t> silence(44100 * 2, 0);
    const ToneInfo info = analyseS16(silence);
    EXPECT_EQ(info.rms, 0.0);
    EXPECT_EQ(info.frequencyHz, 0.0);
    EXPECT_NEAR(info.seconds, 1.0, 0.001);
}

TEST(ToneAnalysis, UnreadableFileIsAnError) {
    EXPECT_FALSE(analyseWav("/nonexistent/dizod.wav").error.empty());
    EXPECT_EQ(audibleSeconds("/nonexistent/dizod.wav", 0.01), -1.0);
}

} // namespace
