/*
 * Turns one audio file into mono float samples with FFmpeg. The decoder opens the container, picks
 * its best audio stream, then sends that stream's packets to the codec one at a time and takes out
 * all finished frames before sending the next. Each frame is converted to packed floats and
 * averaged across its channels into the result. FFmpeg's negative codes travel up through the
 * helpers and become the error text in one place, so samples decoded before a failure stay in the
 * result beside the error.
 */
#include "DecodeMono.h"

#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

namespace timesignal {

namespace {

// FFmpeg's freeing functions take the address of a pointer so they can null it. Here that is the
// deleter's own parameter, since the unique_ptr gives up its copy anyway.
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

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Holds the FFmpeg state for a single file. The resampler is set up from the first frame and then
// kept, so each file needs a Decoder of its own.
class Decoder {
  public:
    MonoAudio decode(const std::string &path) {
        MonoAudio result;
        AVFormatContext *rawFormat = nullptr;
        int code = avformat_open_input(&rawFormat, path.c_str(), nullptr, nullptr);
        if (code < 0) {
            result.error = "cannot open " + path + ": " + ffmpegError(code);
            return result;
        }
        // Owned only from here: on failure avformat_open_input frees the context itself and leaves
        // the pointer null.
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
            // Released before the code is checked, so that a failed send drops its packet too.
            // Packets of other streams also pass here, and receive then finds nothing ready and
            // returns 0.
            av_packet_unref(packet_.get());
            if (code < 0 || (code = receive(result)) < 0) {
                break;
            }
        }
        // The end of the file is not the end of the audio, as a codec may hold frames back. The
        // null packet starts draining, and receive then runs until AVERROR_EOF, which is why that
        // code is no error below.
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
    // Mixes every frame the codec has ready. EAGAIN only means that it wants another packet and
    // becomes 0; AVERROR_EOF and real errors are passed on.
    int receive(MonoAudio &result) {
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

    int mix(MonoAudio &result) {
        AVFrame &frame = *frame_;
        const int channels = frame.ch_layout.nb_channels;
        if (!resampler_) {
            // Only the sample format changes: packed floats of the same layout and rate.
            SwrContext *raw = nullptr;
            const int code = swr_alloc_set_opts2(
                &raw, &frame.ch_layout, AV_SAMPLE_FMT_FLT, frame.sample_rate, &frame.ch_layout,
                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
            // Taken over before the check, so a context that was allocated but failed to
            // initialise is still freed.
            resampler_.reset(raw);
            if (code < 0 || swr_init(resampler_.get()) < 0) {
                return code < 0 ? code : AVERROR(EINVAL);
            }
            // Set along with the resampler, so the rate stays 0 when no frame is ever decoded.
            result.rate = frame.sample_rate;
        }
        // Sample i of channel c lies at i * channels + c: a stereo frame of 1152 samples needs
        // 2304 floats.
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
            // The mean, not the sum, keeps the mix within full scale: 0.5 and -0.1 give 0.2.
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

} // namespace

MonoAudio decodeMono(const std::string &path) {
    return Decoder().decode(path);
}

} // namespace timesignal
