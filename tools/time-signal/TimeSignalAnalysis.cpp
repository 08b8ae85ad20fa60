#include "TimeSignalAnalysis.h"

#include "DecodeMono.h"
#include "TimeSignal.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <numeric>
#include <optional>

namespace timesignal {

namespace {

constexpr double kRate = kSampleRate;
// A sample above this is sound: about 33 steps of 16-bit audio, far over a server's rounding.
constexpr double kSoundLevel = 1e-3;
// -40 dBFS over 2 ms: far below the signal's -9 dBFS, far above an MP3 codec's noise in silence.
constexpr double kSilenceRms = 0.01;
constexpr std::size_t kSilenceBlock = 88;
// Tones are told apart in windows of 10 blocks of 1 ms.
constexpr std::size_t kToneBlock = 44;
constexpr std::size_t kToneWindowBlocks = 10;
constexpr std::size_t kToneWindow = kToneBlock * kToneWindowBlocks;
// A window belongs to a tone when the tone holds at least half its energy, and a run of 15 such
// windows (15 ms) is a tone heard; two runs of different tones at most 20 ms apart make a change.
constexpr double kToneShare = 0.5;
constexpr std::size_t kShortestRun = 15;
constexpr std::size_t kLongestChange = 20;
// A change is placed by matching 10 ms of the signal on each side of its station time within 5 ms
// of where the tones say it is; a match below this is no change of the signal (a join, a click).
constexpr std::int64_t kTemplateHalf = 441;
constexpr std::int64_t kSearch = 220;
constexpr double kBoundaryMatch = 0.9;
// Boundaries within 5 ms of a segment's offset belong to it.
constexpr double kSteadyMs = 5;
// A segment's extent: 3 ms windows, 1 ms apart, that match the signal at its offset.
constexpr std::int64_t kExtentWindow = 132;
constexpr std::int64_t kExtentStep = 44;
constexpr std::int64_t kExtentFineStep = 4;
constexpr double kExtentMatch = 0.8;
constexpr std::int64_t kQuietRun = 44;
// MP3 at 96 kbps overshoots the signal's own largest step by up to about 10 %.
constexpr double kClickMargin = 1.5;
// Steps beyond the threshold this close together are one click.
constexpr std::int64_t kClickSpan = 441;

double toMs(double samples) {
    return samples / kRate * 1000;
}

double toSeconds(double samples) {
    return samples / kRate;
}

struct Recording {
    std::span<const float> x;

    std::int64_t size() const { return static_cast<std::int64_t>(x.size()); }
    double at(std::int64_t i) const { return x[static_cast<std::size_t>(i)]; }
};

double rms(const Recording &r, std::int64_t from, std::int64_t length) {
    double sum = 0;
    for (std::int64_t i = from; i < from + length; ++i) {
        sum += r.at(i) * r.at(i);
    }
    return length > 0 ? std::sqrt(sum / static_cast<double>(length)) : 0;
}

// How well the recording from `from` on matches the signal at station sample `from - offset`:
// normalized correlation, so that the player's volume does not matter.
double match(const Recording &r, std::int64_t from, std::int64_t length, double offset) {
    double cross = 0, recorded = 0, expected = 0;
    for (std::int64_t i = from; i < from + length; ++i) {
        const double e = signalAt(static_cast<double>(i) - offset);
        cross += r.at(i) * e;
        recorded += r.at(i) * r.at(i);
        expected += e * e;
    }
    return recorded > 0 && expected > 0 ? cross / std::sqrt(recorded * expected) : 0;
}

void findSound(const Recording &r, Analysis &a) {
    for (std::int64_t i = 0; i < r.size(); ++i) {
        if (std::fabs(r.at(i)) > kSoundLevel) {
            a.firstSoundSeconds = toSeconds(static_cast<double>(i));
            break;
        }
    }
    for (std::int64_t i = r.size() - 1; i >= 0; --i) {
        if (std::fabs(r.at(i)) > kSoundLevel) {
            a.lastSoundSeconds = toSeconds(static_cast<double>(i));
            break;
        }
    }
}

// Runs of quiet 2 ms blocks between the first and the last sound, their edges then moved to the
// last and first sample that is quiet too.
void findSilences(const Recording &r, const AnalysisOptions &options, Analysis &a) {
    if (a.firstSoundSeconds < 0) {
        return;
    }
    const auto first = static_cast<std::int64_t>(std::llround(a.firstSoundSeconds * kRate));
    const auto last = static_cast<std::int64_t>(std::llround(a.lastSoundSeconds * kRate));
    const auto block = static_cast<std::int64_t>(kSilenceBlock);
    std::int64_t runStart = -1;
    auto close = [&](std::int64_t runEnd) {
        std::int64_t start = runStart;
        std::int64_t end = runEnd;
        while (start > first && std::fabs(r.at(start - 1)) < kSilenceRms) {
            --start;
        }
        while (end < last && std::fabs(r.at(end)) < kSilenceRms) {
            ++end;
        }
        const double ms = toMs(static_cast<double>(end - start));
        if (ms >= options.minSilenceMs) {
            a.silences.push_back({toSeconds(static_cast<double>(start)), ms});
        }
        runStart = -1;
    };
    for (std::int64_t b = first; b + block <= last; b += block) {
        if (rms(r, b, block) < kSilenceRms) {
            if (runStart < 0) {
                runStart = b;
            }
        } else if (runStart >= 0) {
            close(b);
        }
    }
    if (runStart >= 0) {
        close(last);
    }
}

struct ToneRun {
    int tone;
    std::size_t first;
    std::size_t last;
};

// The tone that holds most of each 10 ms window, 1 ms apart, or -1; grouped into runs.
std::vector<ToneRun> toneRuns(const Recording &r) {
    // e^{-2πi m / rate} for every m: the tones are whole numbers of Hz.
    std::vector<std::complex<double>> turn(kSampleRate);
    for (int m = 0; m < kSampleRate; ++m) {
        turn[static_cast<std::size_t>(m)] = std::polar(1.0, -2 * std::numbers::pi * m / kRate);
    }
    const std::size_t blocks = r.x.size() / kToneBlock;
    std::vector<std::array<std::complex<double>, kTones>> ring(kToneWindowBlocks);
    std::vector<double> ringEnergy(kToneWindowBlocks);
    std::array<std::complex<double>, kTones> window{};
    double windowEnergy = 0;
    std::vector<ToneRun> runs;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::array<std::complex<double>, kTones> sums{};
        double energy = 0;
        for (std::size_t i = b * kToneBlock; i < (b + 1) * kToneBlock; ++i) {
            const double sample = r.x[i];
            energy += sample * sample;
            for (int k = 0; k < kTones; ++k) {
                const auto m =
                    static_cast<std::size_t>(static_cast<std::int64_t>(i) *
                                             kToneHz[static_cast<std::size_t>(k)] % kSampleRate);
                sums[static_cast<std::size_t>(k)] += sample * turn[m];
            }
        }
        auto &slot = ring[b % kToneWindowBlocks];
        for (std::size_t k = 0; k < kTones; ++k) {
            window[k] += sums[k] - slot[k];
        }
        windowEnergy += energy - ringEnergy[b % kToneWindowBlocks];
        slot = sums;
        ringEnergy[b % kToneWindowBlocks] = energy;
        if (b + 1 < kToneWindowBlocks) {
            continue;
        }
        // A steady tone puts all of its window's energy E into |X|² = E·N/2.
        const double whole = windowEnergy * static_cast<double>(kToneWindow) / 2;
        int tone = -1;
        double best = 0;
        for (int k = 0; k < kTones; ++k) {
            const double power = std::norm(window[static_cast<std::size_t>(k)]);
            if (power > best) {
                best = power;
                tone = k;
            }
        }
        const bool heard =
            windowEnergy / kToneWindow >= kSilenceRms * kSilenceRms && best >= kToneShare * whole;
        const std::size_t w = b + 1 - kToneWindowBlocks;
        if (!heard) {
            continue;
        }
        if (!runs.empty() && runs.back().tone == tone && runs.back().last + 1 == w) {
            runs.back().last = w;
        } else {
            runs.push_back({tone, w, w});
        }
    }
    std::erase_if(runs, [](const ToneRun &run) { return run.last - run.first + 1 < kShortestRun; });
    std::vector<ToneRun> merged;
    for (const ToneRun &run : runs) {
        if (!merged.empty() && merged.back().tone == run.tone &&
            run.first - merged.back().last <= kLongestChange) {
            merged.back().last = run.last;
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

// The recording sample minus the station sample at a change from one tone to another near
// `near`, matched against the signal to a fraction of a sample; nothing when the signal there is
// not that change.
std::optional<double> placeChange(const Recording &r, int from, int to, std::int64_t near) {
    const std::int64_t station = static_cast<std::int64_t>(stepAfter(from, to)) * kStepSamples;
    std::vector<double> expected(2 * kTemplateHalf);
    double expectedEnergy = 0;
    for (std::int64_t k = 0; k < 2 * kTemplateHalf; ++k) {
        const double e = signalAt(static_cast<double>(station - kTemplateHalf + k));
        expected[static_cast<std::size_t>(k)] = e;
        expectedEnergy += e * e;
    }
    const std::int64_t guess = near - station;
    std::vector<double> scores;
    for (std::int64_t lag = guess - kSearch; lag <= guess + kSearch; ++lag) {
        const std::int64_t start = station + lag - kTemplateHalf;
        if (start < 0 || start + 2 * kTemplateHalf > r.size()) {
            return std::nullopt;
        }
        double cross = 0, recorded = 0;
        for (std::int64_t k = 0; k < 2 * kTemplateHalf; ++k) {
            const double sample = r.at(start + k);
            cross += sample * expected[static_cast<std::size_t>(k)];
            recorded += sample * sample;
        }
        scores.push_back(recorded > 0 ? cross / std::sqrt(recorded * expectedEnergy) : 0);
    }
    const auto best =
        static_cast<std::size_t>(std::max_element(scores.begin(), scores.end()) - scores.begin());
    if (scores[best] < kBoundaryMatch || best == 0 || best + 1 == scores.size()) {
        return std::nullopt;
    }
    const double left = scores[best - 1], centre = scores[best], right = scores[best + 1];
    const double curvature = left - 2 * centre + right;
    const double fraction = curvature < 0 ? 0.5 * (left - right) / curvature : 0;
    return static_cast<double>(guess - kSearch) + static_cast<double>(best) + fraction;
}

// Each boundary's offset in samples, unwrapped: of the offsets a period apart, the one nearest
// the boundary before it, since the station's time moves on about as fast as the recording's.
struct Placed {
    double recording;
    double offset;
};

std::vector<Placed> placeBoundaries(const Recording &r, Analysis &a) {
    const std::vector<ToneRun> runs = toneRuns(r);
    std::vector<Placed> placed;
    const auto period = static_cast<double>(kPeriodSamples);
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        const ToneRun &before = runs[i];
        const ToneRun &after = runs[i + 1];
        if (before.tone == after.tone || after.first - before.last > kLongestChange) {
            continue;
        }
        const auto near = static_cast<std::int64_t>((before.last + after.first) * kToneBlock / 2 +
                                                    kToneWindow / 2);
        std::optional<double> lag = placeChange(r, before.tone, after.tone, near);
        if (!lag) {
            continue;
        }
        const double station =
            static_cast<double>(stepAfter(before.tone, after.tone)) * kStepSamples;
        double offset = *lag;
        if (!placed.empty()) {
            offset -= std::round((offset - placed.back().offset) / period) * period;
        }
        placed.push_back({station + *lag, offset});
        a.boundaries.push_back({toSeconds(station + *lag), toSeconds(station), toMs(offset)});
    }
    return placed;
}

struct Stretch {
    std::vector<Placed> members;
    double offset() const {
        double sum = 0;
        for (const Placed &p : members) {
            sum += p.offset;
        }
        return sum / static_cast<double>(members.size());
    }
};

// Boundaries at one offset with no silence between them; a lone boundary that disagrees with the
// ones on both sides of it is no boundary of the signal, and a stretch needs two.
std::vector<Stretch> stretches(const std::vector<Placed> &placed, const Analysis &a) {
    const double steady = kSteadyMs / 1000 * kRate;
    auto silencesBefore = [&](double sample) {
        return std::count_if(a.silences.begin(), a.silences.end(),
                             [&](const Silence &s) { return s.startSeconds * kRate < sample; });
    };
    std::vector<Stretch> result;
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Placed &p = placed[i];
        if (!result.empty()) {
            Stretch &current = result.back();
            const bool together =
                silencesBefore(current.members.back().recording) == silencesBefore(p.recording);
            if (together && std::fabs(p.offset - current.offset()) <= steady) {
                current.members.push_back(p);
                continue;
            }
            if (together && i + 1 < placed.size() &&
                silencesBefore(placed[i + 1].recording) == silencesBefore(p.recording) &&
                std::fabs(placed[i + 1].offset - current.offset()) <= steady) {
                continue;
            }
        }
        result.push_back({{p}});
    }
    std::erase_if(result, [](const Stretch &s) { return s.members.size() < 2; });
    return result;
}

// From `from` in steps of `step` (negative: backwards) while the recording matches the signal at
// `offset`, no further than `limit`: the last window start that matched.
std::int64_t walk(const Recording &r, std::int64_t from, std::int64_t step, std::int64_t limit,
                  double offset) {
    auto matches = [&](std::int64_t start) {
        return start >= 0 && start + kExtentWindow <= r.size() &&
               (step > 0 ? start + kExtentWindow <= limit : start >= limit) &&
               rms(r, start, kExtentWindow) >= kSilenceRms &&
               match(r, start, kExtentWindow, offset) >= kExtentMatch;
    };
    std::int64_t good = from;
    while (matches(good + step)) {
        good += step;
    }
    const std::int64_t fine = step > 0 ? kExtentFineStep : -kExtentFineStep;
    while (matches(good + fine)) {
        good += fine;
    }
    return good;
}

// The silence in [from, to): runs of at least 1 ms of quiet samples, longer than any zero
// crossing of the signal.
double quietMs(const Recording &r, std::int64_t from, std::int64_t to) {
    std::int64_t quiet = 0;
    std::int64_t run = 0;
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i <= std::min(to, r.size()); ++i) {
        if (i < std::min(to, r.size()) && std::fabs(r.at(i)) < kSilenceRms) {
            ++run;
            continue;
        }
        if (run >= kQuietRun) {
            quiet += run;
        }
        run = 0;
    }
    return toMs(static_cast<double>(quiet));
}

void buildSegments(const Recording &r, const std::vector<Stretch> &found, Analysis &a) {
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Stretch &s = found[i];
        const double offset = s.offset();
        const std::int64_t lower =
            i == 0 ? 0 : static_cast<std::int64_t>(found[i - 1].members.back().recording);
        const std::int64_t upper =
            i + 1 == found.size()
                ? r.size()
                : static_cast<std::int64_t>(found[i + 1].members.front().recording);
        const auto firstWindow =
            static_cast<std::int64_t>(s.members.front().recording) - kExtentWindow / 2;
        const auto lastWindow =
            static_cast<std::int64_t>(s.members.back().recording) - kExtentWindow / 2;
        const std::int64_t start = walk(r, firstWindow, -kExtentStep, lower, offset);
        const std::int64_t end = walk(r, lastWindow, kExtentStep, upper, offset) + kExtentWindow;
        a.segments.push_back({toSeconds(static_cast<double>(start)),
                              toSeconds(static_cast<double>(end)), toMs(offset)});
    }
    for (std::size_t i = 0; i + 1 < a.segments.size(); ++i) {
        const Segment &before = a.segments[i];
        const Segment &after = a.segments[i + 1];
        // Played on from where the earlier audio ended, less any silence between, the later
        // audio would have begun at the station time where the earlier one ended; where it begins
        // instead says what was heard again or never. Sound that matches neither (an MP3
        // decoder's granule across a splice) counts half to each.
        const double changeMs = after.offsetMs - before.offsetMs;
        const double againMs =
            changeMs - quietMs(r, static_cast<std::int64_t>(before.endSeconds * kRate),
                               static_cast<std::int64_t>(after.startSeconds * kRate));
        Join join;
        join.atSeconds = std::min(before.endSeconds, after.startSeconds);
        join.changeMs = changeMs;
        join.repeatedMs = std::max(0.0, againMs);
        join.skippedMs = std::max(0.0, -againMs);
        a.repeatedMs += join.repeatedMs;
        a.skippedMs += join.skippedMs;
        a.joins.push_back(join);
    }
}

// The signal's largest step at the level the recording holds it, and the steps beyond it.
void findClicks(const Recording &r, Analysis &a) {
    double energy = 0;
    std::int64_t loud = 0;
    const auto block = static_cast<std::int64_t>(kSilenceBlock);
    for (std::int64_t b = 0; b + block <= r.size(); b += block) {
        const double level = rms(r, b, block);
        if (level >= kSilenceRms) {
            energy += level * level;
            ++loud;
        }
    }
    const double level = loud > 0 ? std::sqrt(energy / static_cast<double>(loud)) /
                                        (kAmplitude / std::numbers::sqrt2)
                                  : 1;
    a.signalMaxStep = signalMaxStep() * level;
    a.clickThreshold = a.signalMaxStep * kClickMargin;
    for (std::int64_t i = 1; i < r.size(); ++i) {
        const double step = std::fabs(r.at(i) - r.at(i - 1));
        a.maxStep = std::max(a.maxStep, step);
        if (step <= a.clickThreshold) {
            continue;
        }
        const double at = toSeconds(static_cast<double>(i));
        if (!a.clicks.empty() && (at - a.clicks.back().atSeconds) * kRate <= kClickSpan) {
            if (step > a.clicks.back().step) {
                a.clicks.back() = {at, step};
            }
        } else {
            a.clicks.push_back({at, step});
        }
    }
}

} // namespace

double Analysis::silenceTotalMs() const {
    return std::accumulate(silences.begin(), silences.end(), 0.0,
                           [](double sum, const Silence &s) { return sum + s.ms; });
}

double Analysis::longestSilenceMs() const {
    double longest = 0;
    for (const Silence &s : silences) {
        longest = std::max(longest, s.ms);
    }
    return longest;
}

Analysis analyseSamples(std::span<const float> samples, int sampleRate,
                        const AnalysisOptions &options) {
    Analysis a;
    if (sampleRate != kSampleRate) {
        a.error = "the recording is at " + std::to_string(sampleRate) +
                  " Hz; the time signal is at " + std::to_string(kSampleRate) + " Hz";
        return a;
    }
    const Recording r{samples};
    a.recordingSeconds = toSeconds(static_cast<double>(r.size()));
    findSound(r, a);
    findSilences(r, options, a);
    const std::vector<Placed> placed = placeBoundaries(r, a);
    buildSegments(r, stretches(placed, a), a);
    findClicks(r, a);
    return a;
}

Analysis analyseFile(const std::string &path, const AnalysisOptions &options) {
    const MonoAudio audio = decodeMono(path);
    if (!audio.error.empty()) {
        Analysis a;
        a.error = audio.error;
        return a;
    }
    return analyseSamples(audio.samples, audio.rate, options);
}

} // namespace timesignal
