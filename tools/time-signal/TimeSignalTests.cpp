// The time signal and its analysis: the sequence, recordings made from the signal with the faults
// the player must not make, and the MP3 fixtures looped as the station simulator loops them.
#include "Mp3Frames.h"
#include "TimeSignal.h"
#include "TimeSignalAnalysis.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace timesignal;

namespace {

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename T> void put(std::ofstream &out, T value) {
    out.write(reinterpret_cast<const char *>(&value), sizeof value);
}

// A WAV file as parecord writes one: 16-bit stereo at 44100 Hz, both channels alike.
std::string writeWav(const std::string &name, const std::vector<float> &mono) {
    const std::string path = ::testing::TempDir() + name;
    std::ofstream out(path, std::ios::binary);
    const auto bytes = static_cast<std::uint32_t>(mono.size() * 4);
    out.write("RIFF", 4);
    put<std::uint32_t>(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    put<std::uint32_t>(out, 16);
    put<std::uint16_t>(out, 1);
    put<std::uint16_t>(out, 2);
    put<std::uint32_t>(out, kSampleRate);
    put<std::uint32_t>(out, kSampleRate * 4);
    put<std::uint16_t>(out, 4);
    put<std::uint16_t>(out, 16);
    out.write("data", 4);
    put<std::uint32_t>(out, bytes);
    for (float sample : mono) {
        const auto s16 = static_cast<std::int16_t>(std::lround(sample * 32767));
        put(out, s16);
        put(out, s16);
    }
    return path;
}

double stationSample(double seconds) {
    return seconds * kSampleRate;
}

// The station time, within 3 ms of `seconds`, where the signal is at its crest (+1) or its
// trough (-1): a hard cut there is a click.
double extremeNear(double seconds, int sign) {
    double best = seconds;
    for (double s = seconds - 0.003; s < seconds + 0.003; s += 1.0 / kSampleRate) {
        if (sign * signalAt(stationSample(s)) > sign * signalAt(stationSample(best))) {
            best = s;
        }
    }
    return std::round(best * kSampleRate) / kSampleRate;
}

// A stretch of the recording: the signal from a station time, or silence (no station time).
struct Piece {
    std::optional<double> stationSeconds;
    double seconds;
    double fadeInMs = 0;
    double fadeOutMs = 0;
};

// Half a second of silence, the pieces, and a quarter of a second of silence.
std::vector<float> record(const std::vector<Piece> &pieces) {
    std::vector<float> mono(kSampleRate / 2, 0.0f);
    for (const Piece &piece : pieces) {
        const auto length = static_cast<std::int64_t>(std::llround(piece.seconds * kSampleRate));
        const double fadeIn = piece.fadeInMs / 1000 * kSampleRate;
        const double fadeOut = piece.fadeOutMs / 1000 * kSampleRate;
        for (std::int64_t i = 0; i < length; ++i) {
            if (!piece.stationSeconds) {
                mono.push_back(0);
                continue;
            }
            double gain = 1;
            const auto n = static_cast<double>(i);
            if (n < fadeIn) {
                gain = n / fadeIn;
            }
            if (static_cast<double>(length - i) < fadeOut) {
                gain = static_cast<double>(length - i) / fadeOut;
            }
            mono.push_back(static_cast<float>(
                gain * signalAt(std::round(stationSample(*piece.stationSeconds)) + n)));
        }
    }
    mono.resize(mono.size() + kSampleRate / 4, 0.0f);
    return mono;
}

constexpr double kPrecisionMs = 3;

TEST(TimeSignal, EachPairOfNeighbouringTonesOccursOncePerPeriod) {
    const auto &sequence = toneSequence();
    std::array<int, kTones * kTones> seen{};
    for (int step = 0; step < kSteps; ++step) {
        const int from = sequence[static_cast<std::size_t>(step)];
        const int to = sequence[static_cast<std::size_t>((step + 1) % kSteps)];
        ++seen[static_cast<std::size_t>(from * kTones + to)];
        EXPECT_EQ(stepAfter(from, to), (step + 1) % kSteps);
    }
    for (int count : seen) {
        EXPECT_EQ(count, 1);
    }
}

TEST(TimeSignal, GeneratorPlaysOnAcrossStepsAndPeriodsWithoutAJump) {
    // Across the end of the period: its last steps, then its first ones again.
    const std::int64_t start = kPeriodSamples - 3 * kStepSamples;
    Generator generator(start);
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(6 * kStepSamples * kChannels));
    generator.fill(pcm);
    const double largest = signalMaxStep() * 32767 + 1;
    for (std::size_t i = 0; i < pcm.size(); i += kChannels) {
        ASSERT_EQ(pcm[i], pcm[i + 1]);
        EXPECT_NEAR(pcm[i] / 32767.0, signalAt(static_cast<double>(start) + i / 2.0), 1e-4);
        if (i > 0) {
            ASSERT_LE(std::abs(pcm[i] - pcm[i - kChannels]), largest) << "at frame " << i / 2;
        }
    }
}

struct Case {
    const char *name;
    std::vector<Piece> pieces;
    std::vector<double> silencesMs;
    std::vector<double> changesMs;
    double repeatedMs;
    double skippedMs;
    std::optional<std::size_t> clicks;
};

void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

class Recordings : public ::testing::TestWithParam<Case> {};

// Old audio cut at a crest, the new begun at a trough: a hard cut mid-wave. The same join faded
// out and in over 5 ms is none.
const double kCrest = extremeNear(14.1, 1);
const double kTrough = extremeNear(16.6, -1);

INSTANTIATE_TEST_SUITE_P(
    TimeSignalAnalysis, Recordings,
    ::testing::Values(
        Case{"Clean", {{10.0, 8}}, {}, {}, 0, 0, 0},
        Case{"Gap", {{10.0, 4}, {std::nullopt, 0.3}, {14.0, 4}}, {300}, {300}, 0, 0, 0},
        Case{"AudioLostToSilence",
             {{10.0, 4}, {std::nullopt, 0.25}, {14.25, 4}},
             {250},
             {0},
             0,
             250,
             0},
        Case{"HeardTwice", {{10.0, 4}, {12.1, 4}}, {}, {1900}, 1900, 0, std::nullopt},
        Case{"Skipped", {{10.0, 4}, {17.0, 4}}, {}, {-3000}, 0, 3000, 0},
        Case{"HardCut",
             {{10.0, kCrest - 10.0}, {kTrough, 4}},
             {},
             {-(kTrough - kCrest) * 1000},
             0,
             (kTrough - kCrest) * 1000,
             1},
        Case{"FadedJoin",
             {{10.0, kCrest - 10.0, 0, 5}, {kTrough, 4, 5, 0}},
             {},
             {-(kTrough - kCrest) * 1000},
             0,
             (kTrough - kCrest) * 1000,
             0}),
    [](const ::testing::TestParamInfo<Case> &param) { return param.param.name; });

TEST_P(Recordings, SilencesJoinsAndClicks) {
    const Case &c = GetParam();
    const Analysis a = analyseFile(writeWav(std::string(c.name) + ".wav", record(c.pieces)));
    ASSERT_EQ(a.error, "");
    EXPECT_NEAR(a.firstSoundSeconds, 0.5, 0.001);
    ASSERT_EQ(a.silences.size(), c.silencesMs.size());
    for (std::size_t i = 0; i < c.silencesMs.size(); ++i) {
        EXPECT_NEAR(a.silences[i].ms, c.silencesMs[i], kPrecisionMs);
    }
    ASSERT_EQ(a.joins.size(), c.changesMs.size());
    ASSERT_EQ(a.segments.size(), c.changesMs.size() + 1);
    // The recording's half second of silence ahead of station time 10 s.
    EXPECT_NEAR(a.segments.front().offsetMs, 500 - 10000, kPrecisionMs);
    EXPECT_NEAR(a.segments.front().startSeconds, 0.5, 0.002);
    double recorded = 0.5;
    for (std::size_t i = 0; i < c.changesMs.size(); ++i) {
        recorded += c.pieces[i].seconds;
        EXPECT_NEAR(a.joins[i].changeMs, c.changesMs[i], kPrecisionMs);
        EXPECT_NEAR(a.joins[i].atSeconds, recorded, 0.002);
    }
    EXPECT_NEAR(a.repeatedMs, c.repeatedMs, kPrecisionMs);
    EXPECT_NEAR(a.skippedMs, c.skippedMs, kPrecisionMs);
    if (c.clicks) {
        EXPECT_EQ(a.clicks.size(), *c.clicks)
            << "largest step " << a.maxStep << " against " << a.clickThreshold;
    }
}

// The fixtures as the station simulator plays them: the file twice, byte for byte.
class Fixtures : public ::testing::TestWithParam<const char *> {};

INSTANTIATE_TEST_SUITE_P(TimeSignalAnalysis, Fixtures,
                         ::testing::Values("time-signal-96k.mp3", "time-signal-128k.mp3"));

TEST_P(Fixtures, LoopWithoutAJoin) {
    const std::string file = readFile(std::string(TIME_SIGNAL_FIXTURES) + "/" + GetParam());
    // Bare frames, a period of them.
    EXPECT_EQ(cutMp3Frames(file, 0, kPeriodMp3Frames).frames.size(), file.size());
    const std::string looped = ::testing::TempDir() + "looped-" + GetParam();
    std::ofstream(looped, std::ios::binary) << file << file;

    const Analysis a = analyseFile(looped);
    ASSERT_EQ(a.error, "");
    EXPECT_TRUE(a.silences.empty());
    EXPECT_TRUE(a.joins.empty());
    ASSERT_EQ(a.segments.size(), 1u);
    // Decoded from its first byte, the file's sample n is station sample n.
    EXPECT_NEAR(a.segments.front().offsetMs, 0, kPrecisionMs);
    EXPECT_LT(a.segments.front().startSeconds, 0.05);
    EXPECT_GT(a.segments.front().endSeconds, 2 * kPeriodSeconds - 0.05);
    EXPECT_TRUE(a.clicks.empty()) << "largest step " << a.maxStep << " against "
                                  << a.clickThreshold;
    bool acrossTheLoop = false;
    for (const Boundary &b : a.boundaries) {
        acrossTheLoop |= std::fabs(b.recordingSeconds - kPeriodSeconds) < 0.3;
    }
    EXPECT_TRUE(acrossTheLoop);
}

TEST(TimeSignalAnalysis, AFileThatCannotBeReadIsAnError) {
    EXPECT_NE(analyseFile(::testing::TempDir() + "no-such-recording.wav").error, "");
}

// The program's report, as the engine's tests read it.
TEST(TimeSignalAnalysis, ProgramPrintsOneFactALine) {
    const std::string path =
        writeWav("program.wav", record({{10.0, 3}, {std::nullopt, 0.3}, {13.0, 3}}));
    FILE *pipe = popen((std::string(TIME_SIGNAL) + " analyse " + path).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), n);
    }
    ASSERT_EQ(pclose(pipe), 0);
    std::istringstream lines(output);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        names.push_back(line.substr(0, line.find(' ')));
    }
    const std::vector<std::string> expected = {
        "first_sound_s", "silences",    "silence_total_ms", "longest_silence_ms",
        "repeated_ms",   "skipped_ms",  "offset_first_ms",  "offset_last_ms",
        "joins",         "max_step",    "signal_max_step",  "clicks",
        "last_sound_s",  "recording_s", "silence",          "segment",
        "segment",       "event"};
    EXPECT_EQ(names, expected) << output;
    EXPECT_NE(output.find("\njoins 1\n"), std::string::npos) << output;

    EXPECT_NE(std::system(
                  (std::string(TIME_SIGNAL) + " analyse " + path + ".missing 2>/dev/null").c_str()),
              0);
}

} // namespace
