#pragma once

#include <span>
#include <string>
#include <vector>

// What a recording of the time signal (TimeSignal.h) says about the audio heard: where it was
// silent, which station time each moment of it stands for, and where that map breaks.
namespace timesignal {

struct AnalysisOptions {
    // The shortest run below the silence level that counts as a silence.
    double minSilenceMs = 20;
};

struct Silence {
    double startSeconds = 0;
    double ms = 0;
};

// A change of tone found in the recording, and the station time it stands for. A tone the
// sequence holds for two steps changes into none between them, so boundaries lie 250 or 500 ms
// apart.
struct Boundary {
    double recordingSeconds = 0;
    // Within the period, 0 to kPeriodSeconds.
    double stationSeconds = 0;
    // Recording time minus station time, unwrapped across periods from the first boundary on.
    double offsetMs = 0;
};

// A stretch of the recording that plays the station's audio at one steady offset (±5 ms), from
// its first moment that matches the signal at that offset to its last.
struct Segment {
    double startSeconds = 0;
    double endSeconds = 0;
    double offsetMs = 0;
};

// Where one segment gives way to the next. A positive change is audio heard again or late (a
// repeat or an added silence), a negative one audio skipped.
struct Join {
    // Where the earlier segment's audio ends.
    double atSeconds = 0;
    double changeMs = 0;
    // Station time heard a second time, and station time never heard, at this join.
    double repeatedMs = 0;
    double skippedMs = 0;
};

// A sample-to-sample step larger than the signal itself ever makes.
struct Click {
    double atSeconds = 0;
    double step = 0;
};

struct Analysis {
    // Why the recording could not be read; empty on success.
    std::string error;
    double recordingSeconds = 0;
    // The first and the last sample above the sound level; negative without any sound.
    double firstSoundSeconds = -1;
    double lastSoundSeconds = -1;
    // Between the first and the last sound: a silence that runs to the recording's end is the
    // end of the sound, not a gap in it.
    std::vector<Silence> silences;
    std::vector<Boundary> boundaries;
    // A segment needs two boundaries that agree, at least 250 ms of steady audio; a shorter one
    // between two joins is taken into the join around it.
    std::vector<Segment> segments;
    std::vector<Join> joins;
    double repeatedMs = 0;
    double skippedMs = 0;
    // Full scale = 1. The signal's own largest step is its highest tone's slope at the level the
    // recording holds it, with a margin for the MP3 codec; a click is a step beyond it.
    double maxStep = 0;
    double signalMaxStep = 0;
    double clickThreshold = 0;
    std::vector<Click> clicks;

    double silenceTotalMs() const;
    double longestSilenceMs() const;
};

// A recording as parecord writes it, 44100 Hz (any number of channels, mixed), or any file FFmpeg
// decodes at that rate.
Analysis analyseFile(const std::string &path, const AnalysisOptions &options = {});
// One channel at 44100 Hz, full scale = 1.
Analysis analyseSamples(std::span<const float> samples, int sampleRate,
                        const AnalysisOptions &options = {});

} // namespace timesignal
