// time-signal: writes the time signal for a station to play, cuts its MP3 fixtures to a period,
// and reads a recording of it back into silences, joins and clicks.
#include "CommandLine.h"
#include "Mp3Frames.h"
#include "TimeSignal.h"
#include "TimeSignalAnalysis.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char *kUsage =
    "usage: time-signal pcm --seconds S [--start T]\n"
    "         the signal from station time T (default 0) for S seconds as raw s16le, 44100 Hz,\n"
    "         stereo, on standard output\n"
    "       time-signal analyse FILE.wav [--min-silence-ms N]\n"
    "         one fact a line of a recording of the signal\n"
    "       time-signal cut-frames IN.mp3 OUT.mp3 --from N --count M\n"
    "         frames N to N+M of a file of bare MPEG-1 Layer III frames\n";

// Exits with status 2, which keeps a wrong command line apart from the 1 the commands return when
// reading, analysing or writing fails. As it never returns, callers may dereference an optional
// straight after the check that ends here.
[[noreturn]] void usageError(const std::string &message) {
    std::cerr << "time-signal: " << message << "\n" << kUsage;
    std::exit(2);
}

// Gives nullopt for a missing value and for a rejected one. A rejected one is also recorded
// through line.fail, so a command learns of it from line.failed() after its loop. The option's
// name is copied before value() is called, because the message needs it afterwards.
std::optional<double> seconds(tools::CommandLine &line) {
    const std::string option = line.argument();
    const std::optional<std::string> text = line.value();
    if (!text) {
        return std::nullopt;
    }
    char *end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    // strtod stops at the first character it cannot use, so "5s" leaves end at the 's' and is
    // refused. Empty text leaves end on the terminator and needs its own test, and isfinite
    // catches "nan", which both range comparisons would let through. At 44100 Hz the upper limit
    // comes to 4.41e10 frames: too many for 32 bits, but well within the 64-bit counts used below.
    if (text->empty() || *end != '\0' || !std::isfinite(value) || value < 0 || value > 1e6) {
        line.fail(option + " needs seconds from 0 to 1000000, not '" + *text + "'");
        return std::nullopt;
    }
    return value;
}

int writePcm(tools::CommandLine &line) {
    std::optional<double> length;
    double start = 0;
    while (line.next()) {
        if (line.is("--seconds")) {
            length = seconds(line);
        } else if (line.is("--start")) {
            // The 0 is a placeholder after a rejected value: the line is then marked failed, and
            // the check after the loop exits before start is used.
            start = seconds(line).value_or(0);
        } else {
            line.unknown();
        }
    }
    if (line.failed()) {
        usageError(line.error());
    }
    if (!length) {
        usageError("pcm needs --seconds");
    }
    // Lengths are rounded to whole frames, a frame being one sample for each channel: 0.5 s gives
    // 22050 frames. A length of 0 skips the loop, writes nothing and succeeds.
    auto frames = static_cast<std::int64_t>(std::llround(*length * timesignal::kSampleRate));
    timesignal::Generator generator(std::llround(start * timesignal::kSampleRate));
    std::vector<std::int16_t> buffer(4096 * timesignal::kChannels);
    while (frames > 0) {
        // The last piece may be short: 10000 frames go out as 4096, 4096 and 1808.
        const auto now = static_cast<std::size_t>(std::min<std::int64_t>(frames, 4096));
        const std::span<std::int16_t> piece(buffer.data(), now * timesignal::kChannels);
        generator.fill(piece);
        if (std::fwrite(piece.data(), sizeof(std::int16_t), piece.size(), stdout) != piece.size()) {
            std::perror("time-signal: writing the signal");
            return 1;
        }
        frames -= static_cast<std::int64_t>(now);
    }
    // fwrite may have left samples in the stdio buffer, so a full disk can show itself only here.
    // Without this check a truncated signal would end with status 0.
    if (std::fflush(stdout) != 0) {
        std::perror("time-signal: writing the signal");
        return 1;
    }
    return 0;
}

void print(const char *name, double value, int decimals) {
    std::printf("%s %.*f\n", name, decimals, value);
}

int analyse(tools::CommandLine &line) {
    std::optional<std::string> path;
    timesignal::AnalysisOptions options;
    while (line.next()) {
        if (line.is("--min-silence-ms")) {
            options.minSilenceMs = line.number(1, 3'600'000).value_or(0);
        } else if (!path && !line.argument().starts_with("--")) {
            // The first argument without leading dashes is the recording; a second one goes to
            // line.unknown(), as an unrecognised option does.
            path = line.argument();
        } else {
            line.unknown();
        }
    }
    if (line.failed()) {
        usageError(line.error());
    }
    if (!path) {
        usageError("analyse needs a file");
    }
    const timesignal::Analysis a = timesignal::analyseFile(*path, options);
    // The analysis is complete before the first line is printed, so a failure leaves standard
    // output empty and puts its message on standard error.
    if (!a.error.empty()) {
        std::cerr << "time-signal: " << a.error << "\n";
        return 1;
    }
    // Stands for a measurement that does not exist: a negative sound time or an empty segment list
    // prints as nan. The named line still appears, and nobody mistakes a missing value for a real
    // 0.
    const double none = std::nan("");
    print("first_sound_s", a.firstSoundSeconds >= 0 ? a.firstSoundSeconds : none, 4);
    print("silences", static_cast<double>(a.silences.size()), 0);
    print("silence_total_ms", a.silenceTotalMs(), 1);
    print("longest_silence_ms", a.longestSilenceMs(), 1);
    print("repeated_ms", a.repeatedMs, 1);
    print("skipped_ms", a.skippedMs, 1);
    // With a single segment, front and back are the same element, and this line and the next carry
    // the same offset.
    print("offset_first_ms", a.segments.empty() ? none : a.segments.front().offsetMs, 1);
    print("offset_last_ms", a.segments.empty() ? none : a.segments.back().offsetMs, 1);
    print("joins", static_cast<double>(a.joins.size()), 0);
    print("max_step", a.maxStep, 4);
    print("signal_max_step", a.signalMaxStep, 4);
    print("clicks", static_cast<double>(a.clicks.size()), 0);
    print("last_sound_s", a.lastSoundSeconds >= 0 ? a.lastSoundSeconds : none, 4);
    print("recording_s", a.recordingSeconds, 4);
    // The summary above has a fixed set of lines in a fixed order. From here on the number of
    // lines depends on the recording, one for each item found. Joins are printed under the word
    // "event", which a script reading the output must look for.
    for (const timesignal::Silence &s : a.silences) {
        std::printf("silence %.4f %.1f\n", s.startSeconds, s.ms);
    }
    for (const timesignal::Segment &s : a.segments) {
        std::printf("segment %.4f %.4f %.1f\n", s.startSeconds, s.endSeconds, s.offsetMs);
    }
    for (const timesignal::Join &j : a.joins) {
        std::printf("event %.4f %.1f\n", j.atSeconds, j.changeMs);
    }
    for (const timesignal::Click &c : a.clicks) {
        std::printf("click %.4f %.4f\n", c.atSeconds, c.step);
    }
    // The flush brings out a write error that buffering had hidden and turns it into status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int cutFrames(tools::CommandLine &line) {
    std::vector<std::string> files;
    std::optional<int> from;
    std::optional<int> count;
    while (line.next()) {
        if (line.is("--from")) {
            from = line.number(0, 100'000'000);
        } else if (line.is("--count")) {
            count = line.number(1, 100'000'000);
        } else if (files.size() < 2 && !line.argument().starts_with("--")) {
            // Order decides the roles: the first bare argument is read, the second is overwritten.
            files.push_back(line.argument());
        } else {
            line.unknown();
        }
    }
    if (line.failed()) {
        usageError(line.error());
    }
    // The optionals are tested for being set, not for their value, so --from 0 passes.
    if (files.size() != 2 || !from || !count) {
        usageError("cut-frames needs IN, OUT, --from and --count");
    }
    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::cerr << "time-signal: cannot read " << files[0] << "\n";
        return 1;
    }
    const std::string stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const timesignal::Mp3Cut cut = timesignal::cutMp3Frames(stream, *from, *count);
    if (!cut.error.empty()) {
        std::cerr << "time-signal: " << files[0] << ": " << cut.error << "\n";
        return 1;
    }
    // Opened only once the cut has succeeded, because trunc empties an existing file at once: a
    // failed cut leaves the old output as it was.
    std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
    out.write(cut.frames.data(), static_cast<std::streamsize>(cut.frames.size()));
    out.close();
    // One test covers three steps, since a failed open, write or closing flush each leaves the
    // stream in a failed state.
    if (!out) {
        std::cerr << "time-signal: cannot write " << files[1] << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[]) {
    tools::CommandLine line(argc, argv);
    // Takes the command's name; the command's own loop then carries on from the same CommandLine.
    if (!line.next()) {
        usageError("no command");
    }
    if (line.is("pcm")) {
        return writePcm(line);
    }
    if (line.is("analyse")) {
        return analyse(line);
    }
    if (line.is("cut-frames")) {
        return cutFrames(line);
    }
    usageError("unknown command '" + line.argument() + "'");
}
