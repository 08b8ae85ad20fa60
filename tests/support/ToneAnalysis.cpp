/*
 * Measures what a recording sounds like: its level, strongest frequency, silences and jumps in a
 * tone's phase. Files go through a Decoder, a new one for each call, which gives a Mono whose
 * error has to be looked at before its samples. 16-bit samples already in memory are mixed
 * directly and join the same path in analyse(). Positions are kept in samples and become seconds
 * only in the results.
 */
#include "ToneAnalysis.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/tx.h>
#include <libswresample/swresample.h>
}

namespace testsupport {

namespace {

// 8192 samples at 44.1 kHz: 186 ms segments, 5.4 Hz between FFT bins before interpolation.
constexpr int segmentFrames = 8192;

// `rate` stays 0 until the first frame has been decoded. Samples decoded before an error stay in
// place, so a filled `samples` does not mean success.
struct Mono {
    std::vector<float> samples;
    int rate = 0;
    std::string error;
};

// FFmpeg takes the pointer's address so that it can null it. unique_ptr passes its deleter the
// pointer by value, so only this parameter is nulled.
struct FormatCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameFreer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct ResamplerFreer {
    void operator()(SwrContext *context) const { swr_free(&context); }
};
struct AvFreer {
    void operator()(void *memory) const { av_free(memory); }
};
struct TxFreer {
    void operator()(AVTXContext *context) const { av_tx_uninit(&context); }
};

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Decodes the best audio stream of a file to one channel of floats.
class Decoder {
  public:
    // One Decoder is for one file: the resampler is made, and `rate` set, at the first frame it
    // ever mixes, so a second call would go through the first file's converter.
    Mono decode(const std::string &path) {
        Mono result;
        AVFormatContext *rawFormat = nullptr;
        int code = avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr);
        if (code < 0) {
            result.error = "cannot open " + path + ": " + ffmpegError(code);
            return result;
        }
        // Owned only from here on: avformat_open_input frees the context itself when it fails.
        format_.reset(rawFormat);
        if ((code = avformat_find_stream_info(format_.get(), nullptr)) < 0) {
            result.error = "cannot read " + path + ": " + ffmpegError(code);
            return result;
        }
        const AVCodec *codec = nullptr;
        const int stream =
            av_find_best_stream(format_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (stream < 0) {
            result.error = path + " has no audio: " + ffmpegError(stream);
            return result;
        }
        codec_.reset(avcodec_alloc_context3(codec));
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!codec_ || !packet_ || !frame_) {
            result.error = "out of memory";
            return result;
        }
        if ((code = avcodec_parameters_to_context(codec_.get(),
                                                  format_->streams[stream]->codecpar)) < 0 ||
            (code = avcodec_open2(codec_.get(), codec, nullptr)) < 0) {
            result.error = "cannot decode " + path + ": " + ffmpegError(code);
            return result;
        }

        // `code` carries the result of the read, the send and the receive in turn. A packet of
        // another stream leaves the read's value, and receive() then finds nothing new and returns
        // 0, so the loop goes on.
        while ((code = av_read_frame(format_.get(), packet_.get())) >= 0) {
            if (packet_->stream_index == stream) {
                code = avcodec_send_packet(codec_.get(), packet_.get());
            }
            av_packet_unref(packet_.get());
            if (code < 0 || (code = receive(result)) < 0) {
                break;
            }
        }
        if (code == AVERROR_EOF) {
            // Decoders may hold frames back. A null packet marks the end of the input, after which
            // receive() takes the rest and returns AVERROR_EOF, the normal end that the check
            // below lets pass.
            code = avcodec_send_packet(codec_.get(), nullptr);
            if (code >= 0) {
                code = receive(result);
            }
        }
        if (code < 0 && code != AVERROR_EOF) {
            result.error = "cannot decode " + path + ": " + ffmpegError(code);
        }
        return result;
    }

  private:
    // Takes every frame the decoder has ready. EAGAIN only means that it wants another packet, and
    // becomes 0; AVERROR_EOF and real errors go back as they are.
    int receive(Mono &result) {
        int code;
        while ((code = avcodec_receive_frame(codec_.get(), frame_.get())) >= 0) {
            code = mix(result);
            av_frame_unref(frame_.get());
            if (code < 0) {
                return code;
            }
        }
        return code == AVERROR(EAGAIN) ? 0 : code;
    }

    // Appends one sample for each position in the frame. The converter is set up from the first
    // frame's format, layout and rate and kept for the later ones.
    int mix(Mono &result) {
        AVFrame &frame = *frame_;
        const int channels = frame.ch_layout.nb_channels;
        if (!resampler_) {
            // Only the sample format changes: packed floats of the same layout and rate.
            SwrContext *raw = nullptr;
            const int code = swr_alloc_set_opts2(
                &raw, &frame.ch_layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, &frame.ch_layout,
                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
            resampler_.reset(raw);
            if (code < 0 || swr_init(resampler_.get()) < 0) {
                return code < 0 ? code : AVERROR(EINVAL);
            }
            result.rate = frame.sample_rate;
        }
        std::vector<float> packed(static_cast<std::size_t>(frame.nb_samples) * channels);
        // AV_SAMPLE_FMT_FLT is packed: the channels interleave in one plane, so one pointer is the
        // whole array of output planes.
        auto *out = reinterpret_cast<std::uint8_t *>(packed.data());
        const int converted =
            swr_convert(resampler_.get(), &out, frame.nb_samples,
                        const_cast<const std::uint8_t **>(frame.extended_data), frame.nb_samples);
        if (converted < 0) {
            return converted;
        }
        for (int i = 0; i < converted; ++i) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                sum += packed[static_cast<std::size_t>(i) * channels + c];
            }
            // A mean keeps full scale at 1: channels of 0.5 and 0.3 give 0.4, while 0.5 and -0.5
            // cancel to 0.
            result.samples.push_back(sum / static_cast<float>(channels));
        }
        return 0;
    }

    std::unique_ptr<AVFormatContext, FormatCloser> format_;
    std::unique_ptr<AVCodecContext, CodecFreer> codec_;
    std::unique_ptr<AVPacket, PacketFreer> packet_;
    std::unique_ptr<AVFrame, FrameFreer> frame_;
    std::unique_ptr<SwrContext, ResamplerFreer> resampler_;
};

double rmsOf(std::span<const float> samples) {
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
    std::unique_ptr<AVTXContext, TxFreer> tx(rawTx);
    // The transform's SIMD code needs FFmpeg's alignment, which std::vector does not promise.
    const std::unique_ptr<AVComplexFloat[], AvFreer> in(
        static_cast<AVComplexFloat *>(av_calloc(segmentFrames, sizeof(AVComplexFloat))));
    const std::unique_ptr<AVComplexFloat[], AvFreer> out(
        static_cast<AVComplexFloat *>(av_calloc(segmentFrames, sizeof(AVComplexFloat))));
    if (!in || !out) {
        return 0;
    }
    // A segment shorter than the FFT is windowed over its own length; the rest of `in` keeps the
    // zeros of av_calloc, as do all the imaginary parts.
    const std::size_t length = std::min<std::size_t>(segment.size(), segmentFrames);
    for (std::size_t i = 0; i < length; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                 static_cast<double>(length));
        in[i].re = static_cast<float>(segment[i] * hann);
    }
    transform(tx.get(), out.get(), in.get(), sizeof(AVComplexFloat));

    // The input is real, so the spectrum's upper half mirrors the lower, and only the lower is
    // searched.
    std::vector<double> level(segmentFrames / 2);
    for (std::size_t k = 0; k < level.size(); ++k) {
        level[k] = std::log(std::hypot(out[k].re, out[k].im) + 1e-12);
    }
    // Bin 0, the constant part of the signal, cannot be the peak, and the search stops one bin
    // before the last, so that both neighbours exist below.
    std::size_t peak = 1;
    for (std::size_t k = 2; k + 1 < level.size(); ++k) {
        if (level[k] > level[peak]) {
            peak = k;
        }
    }
    const double left = level[peak - 1];
    const double centre = level[peak];
    const double right = level[peak + 1];
    // The offset is the parabola's top, in bins from the peak. A 440 Hz tone at 44.1 kHz lies at
    // 81.73 bins: the peak is bin 82 and the offset about -0.27. Three equal levels have no
    // curvature, and the result stays on the bin.
    const double curvature = left - 2 * centre + right;
    const double offset = curvature < 0 ? 0.5 * (left - right) / curvature : 0;
    return (static_cast<double>(peak) + offset) * rate / segmentFrames;
}

// Moves by half a segment, so that sound cut by one segment's edge lies inside the next. What
// follows the last whole segment takes no part: of 10000 samples the first 8192 are measured, as a
// segment from 4096 would need 12288.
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
    Mono mono = Decoder().decode(path);
    if (!mono.error.empty()) {
        ToneInfo info;
        info.error = mono.error;
        return info;
    }
    return analyse(mono.samples, mono.rate);
}

// Samples that do not fill a last frame are dropped: 7 samples of 2 channels make 3 frames.
// Without channels `mono` stays empty, and analyse() returns zeros.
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
    // Rounded down to whole samples: 0.01 s at 44.1 kHz is 441. A step of 0 would never advance,
    // so the loop refuses it. An unfilled last step is left out.
    const auto step = static_cast<std::size_t>(mono.rate * stepSeconds);
    const std::span<const float> all(mono.samples);
    for (std::size_t start = 0; step > 0 && start + step <= all.size(); start += step) {
        result.push_back(rmsOf(all.subspan(start, step)));
    }
    return result;
}

} // namespace

double audibleSeconds(const std::string &path, double threshold) {
    const Mono mono = Decoder().decode(path);
    if (!mono.error.empty()) {
        return -1;
    }
    const std::vector<double> steps = rmsStepsOf(mono, 0.01);
    const auto loud = std::count_if(steps.begin(), steps.end(),
                                    [threshold](double rms) { return rms > threshold; });
    // The 100 goes with the 0.01 s above: 250 loud steps, wherever they lie, are 2.5 s.
    return static_cast<double>(loud) / 100.0;
}

std::vector<double> rmsSteps(const std::string &path, double stepSeconds) {
    const Mono mono = Decoder().decode(path);
    return mono.error.empty() ? rmsStepsOf(mono, stepSeconds) : std::vector<double>{};
}

namespace {

// Below this a sample counts as silence: about 33 steps of 16-bit audio, far under any tone the
// tests play, far over the rounding noise of a server's resampler.
constexpr float quiet = 1e-3f;
// A tone is quiet for a moment at each passage through zero; this floor, 220 samples at 44.1 kHz,
// keeps such moments from counting as gaps.
constexpr double shortestGapSeconds = 0.005;
// The phase is read over 20 ms, every 5 ms, and compared across 20 ms: no overlap, so a jump
// shows whole.
constexpr double phaseWindowSeconds = 0.020;
constexpr double phaseHopSeconds = 0.005;

struct Run {
    std::size_t start;
    std::size_t length;
};

// The runs of at least `shortest` silent samples.
std::vector<Run> silences(std::span<const float> samples, std::size_t shortest) {
    std::vector<Run> runs;
    std::size_t start = 0;
    // Goes one past the last sample, so that a silence reaching the end is closed as well.
    for (std::size_t i = 0; i <= samples.size(); ++i) {
        if (i < samples.size() && std::fabs(samples[i]) < quiet) {
            continue;
        }
        // A loud sample at `i` ends the run before it: with loud samples at 0 and 4 and quiet ones
        // between, `start` is 1 and the run is 3 long. `shortest` has to be at least 1, since 0
        // would record an empty run at each loud sample.
        if (i - start >= shortest) {
            runs.push_back({start, i - start});
        }
        start = i + 1;
    }
    return runs;
}

// The equal angle nearest to 0, so that a step from 179 to -179 degrees counts as 2 and not as
// -358.
double wrapped(double radians) {
    return std::remainder(radians, 2 * std::numbers::pi);
}

// Leaves `stretch` as it is when the sound is too short, and otherwise records the largest jump,
// timed from the start of `sound`. At 44.1 kHz a window has 882 samples and a hop 220, so windows
// 4 hops apart are compared.
void measurePhase(std::span<const float> sound, int rate, SoundStretch &stretch) {
    const auto window = static_cast<std::size_t>(phaseWindowSeconds * rate);
    const auto hop = static_cast<std::size_t>(phaseHopSeconds * rate);
    const std::size_t apart = window / hop;
    if (sound.size() < segmentFrames || sound.size() < 2 * window) {
        return;
    }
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
            // The clock counts from the start of the sound, not of the window; otherwise each
            // window's phase would turn with its position.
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
    // The median, not the mean: one jump touches only the few windows over it and hardly moves the
    // middle value. The steps are no longer in time order afterwards.
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                     steps.end());
    const double advance = steps[steps.size() / 2];
    for (std::size_t k = 0; k + apart < phases.size(); ++k) {
        // Between 0 and 180 degrees. Skipping 25 samples of a 440 Hz tone at 44.1 kHz, a quarter
        // of its period, shows as about 90; skipping a whole period shows as nothing.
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
    const Mono mono = Decoder().decode(path);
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
    // With a silence from 1 to 1.5 s in a file of 3 s at 44.1 kHz, the partings are {0, 0},
    // {44100, 22050} and {132300, 0}, and the stretches run from 0 to 1 s and from 1.5 to 3 s.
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
        // Silences long enough to part stretches are outside `sound` already, so those found here
        // are shorter. Their starts count from the stretch.
        for (const Run &gap :
             silences(sound, static_cast<std::size_t>(shortestGapSeconds * rate))) {
            if (static_cast<double>(gap.length) / rate * 1000 > stretch.longestGapMs) {
                stretch.longestGapMs = static_cast<double>(gap.length) / rate * 1000;
                stretch.gapAtSeconds = static_cast<double>(gap.start) / rate;
            }
        }
        const auto settle = std::min(sound.size(), static_cast<std::size_t>(settleSeconds * rate));
        measurePhase(sound.subspan(settle), mono.rate, stretch);
        // measurePhase() counts from the settled part, so the time before it is added back. Where
        // no jump was recorded, this holds the settle time alone, beside a jump of 0.
        stretch.phaseJumpAtSeconds += static_cast<double>(settle) / rate;
        result.stretches.push_back(stretch);
    }
    return result;
}

} // namespace testsupport
