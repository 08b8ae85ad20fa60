#include "ToneAnalysis.h"

#include <algorithm>
#include <cmath>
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

struct Mono {
    std::vector<float> samples;
    int rate = 0;
    std::string error;
};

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
    Mono decode(const std::string &path) {
        Mono result;
        AVFormatContext *rawFormat = nullptr;
        int code = avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr);
        if (code < 0) {
            result.error = "cannot open " + path + ": " + ffmpegError(code);
            return result;
        }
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
    const std::size_t length = std::min<std::size_t>(segment.size(), segmentFrames);
    for (std::size_t i = 0; i < length; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) /
                                                 static_cast<double>(length));
        in[i].re = static_cast<float>(segment[i] * hann);
    }
    transform(tx.get(), out.get(), in.get(), sizeof(AVComplexFloat));

    std::vector<double> level(segmentFrames / 2);
    for (std::size_t k = 0; k < level.size(); ++k) {
        level[k] = std::log(std::hypot(out[k].re, out[k].im) + 1e-12);
    }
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
    const double offset = curvature < 0 ? 0.5 * (left - right) / curvature : 0;
    return (static_cast<double>(peak) + offset) * rate / segmentFrames;
}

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

double audibleSeconds(const std::string &path, double threshold) {
    const Mono mono = Decoder().decode(path);
    if (!mono.error.empty()) {
        return -1;
    }
    const std::size_t step = static_cast<std::size_t>(mono.rate / 100);
    const std::span<const float> all(mono.samples);
    std::size_t loudSteps = 0;
    for (std::size_t start = 0; step > 0 && start + step <= all.size(); start += step) {
        if (rmsOf(all.subspan(start, step)) > threshold) {
            ++loudSteps;
        }
    }
    return static_cast<double>(loudSteps) / 100.0;
}

} // namespace testsupport
