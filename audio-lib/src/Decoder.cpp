#include "Decoder.h"

#include "Bass.h"
#include "LastError.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace bass {

namespace {

constexpr int ioBufferSize = 4096;
constexpr int probeLimit = 64 * 1024;
// Bytes of garbage tolerated before the first decodable frame.
constexpr std::uint64_t maxBytesBeforeAudio = 256 * 1024;
constexpr int framesToIdentify = 3;

struct FormatCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct IoCloser {
    void operator()(AVIOContext *io) const {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct PacketCloser {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct FrameCloser {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct ResamplerCloser {
    void operator()(SwrContext *context) const { swr_free(&context); }
};

std::string lowerMediaType(std::string_view type) {
    std::string result(type.substr(0, type.find(';')));
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    while (!result.empty() && result.back() == ' ') {
        result.pop_back();
    }
    return result;
}

// The demuxer for a stream's content type, or nullptr when the type says nothing useful.
const AVInputFormat *formatForType(std::string_view contentType) {
    const std::string type = lowerMediaType(contentType);
    if (type == "audio/mpeg" || type == "audio/mp3" || type == "audio/mpg" ||
        type == "audio/x-mpeg" || type == "audio/mpeg3" || type == "audio/x-mp3") {
        return av_find_input_format("mp3");
    }
    if (type == "audio/aac" || type == "audio/aacp" || type == "audio/x-aac" ||
        type == "audio/x-aacp") {
        return av_find_input_format("aac");
    }
    if (type == "application/ogg" || type == "audio/ogg" || type == "audio/x-ogg" ||
        type == "audio/opus" || type == "audio/vorbis") {
        return av_find_input_format("ogg");
    }
    return nullptr;
}

int readFromBuffer(void *opaque, std::uint8_t *destination, int size) {
    const long n =
        static_cast<ByteBuffer *>(opaque)->read(destination, static_cast<std::size_t>(size));
    if (n < 0) {
        return AVERROR_EXIT;
    }
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

} // namespace

Decoder::Decoder(ByteBuffer &buffer, PcmOutlet &outlet, int outputRate, DecoderListener &listener)
    : buffer_(buffer), outlet_(outlet), outputRate_(outputRate), listener_(listener) {}

Decoder::~Decoder() {
    stop();
}

void Decoder::start(std::string contentType) {
    contentType_ = std::move(contentType);
    thread_ = std::thread([this] { run(); });
}

void Decoder::stop() {
    stop_ = true;
    outlet_.wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Decoder::run() {
    markEngineThread("bass-decode");
    threadId_ = std::this_thread::get_id();

    auto *ioBuffer = static_cast<std::uint8_t *>(av_malloc(ioBufferSize));
    std::unique_ptr<AVIOContext, IoCloser> io(
        ioBuffer == nullptr ? nullptr
                            : avio_alloc_context(ioBuffer, ioBufferSize, 0, &buffer_,
                                                 &readFromBuffer, nullptr, nullptr));
    if (!io) {
        av_free(ioBuffer);
        listener_.decodeFailed(BASS_ERROR_MEM);
        return;
    }
    io->seekable = 0;

    const AVInputFormat *inputFormat = formatForType(contentType_);
    if (inputFormat == nullptr &&
        av_probe_input_buffer2(io.get(), &inputFormat, nullptr, nullptr, 0, probeLimit) < 0) {
        listener_.decodeFailed(stop_ ? BASS_ERROR_ABORTED : BASS_ERROR_FILEFORM);
        return;
    }

    AVFormatContext *rawFormat = avformat_alloc_context();
    if (rawFormat == nullptr) {
        listener_.decodeFailed(BASS_ERROR_MEM);
        return;
    }
    rawFormat->pb = io.get();
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    rawFormat->interrupt_callback.callback = [](void *flag) -> int {
        return static_cast<std::atomic<bool> *>(flag)->load() ? 1 : 0;
    };
    rawFormat->interrupt_callback.opaque = &stop_;
    if (avformat_open_input(&rawFormat, nullptr, inputFormat, nullptr) < 0) {
        listener_.decodeFailed(stop_ ? BASS_ERROR_ABORTED : BASS_ERROR_FILEFORM);
        return;
    }
    std::unique_ptr<AVFormatContext, FormatCloser> format(rawFormat);

    // The first audio stream. av_find_best_stream would skip it: a live stream's header says
    // nothing of rate or channels until frames are decoded.
    int streamIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            streamIndex = static_cast<int>(i);
            break;
        }
    }
    if (streamIndex < 0) {
        listener_.decodeFailed(BASS_ERROR_FILEFORM);
        return;
    }
    const AVCodec *codec = avcodec_find_decoder(format->streams[streamIndex]->codecpar->codec_id);
    if (codec == nullptr) {
        listener_.decodeFailed(BASS_ERROR_CODEC);
        return;
    }
    std::unique_ptr<AVCodecContext, CodecCloser> codecContext(avcodec_alloc_context3(codec));
    if (!codecContext ||
        avcodec_parameters_to_context(codecContext.get(), format->streams[streamIndex]->codecpar) <
            0 ||
        avcodec_open2(codecContext.get(), codec, nullptr) < 0) {
        listener_.decodeFailed(BASS_ERROR_CODEC);
        return;
    }

    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) {
        listener_.decodeFailed(BASS_ERROR_MEM);
        return;
    }

    std::unique_ptr<SwrContext, ResamplerCloser> resampler;
    AVChannelLayout resamplerLayout{};
    int resamplerFormat = -1;
    int resamplerRate = 0;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    std::vector<std::int16_t> converted;
    bool identified = false;

    // Converts one decoded frame and hands it on, waiting while the outlet is full.
    auto deliver = [&]() -> bool {
        if (!resampler || resamplerFormat != frame->format || resamplerRate != frame->sample_rate ||
            av_channel_layout_compare(&resamplerLayout, &frame->ch_layout) != 0) {
            SwrContext *raw = nullptr;
            if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_S16, outputRate_,
                                    &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                    frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(raw) < 0) {
                swr_free(&raw);
                return false;
            }
            resampler.reset(raw);
            av_channel_layout_uninit(&resamplerLayout);
            av_channel_layout_copy(&resamplerLayout, &frame->ch_layout);
            resamplerFormat = frame->format;
            resamplerRate = frame->sample_rate;
        }
        const int capacity = swr_get_out_samples(resampler.get(), frame->nb_samples);
        if (capacity <= 0) {
            return true;
        }
        converted.resize(static_cast<std::size_t>(capacity) * 2);
        auto *out = reinterpret_cast<std::uint8_t *>(converted.data());
        const int frames =
            swr_convert(resampler.get(), &out, capacity,
                        const_cast<const std::uint8_t **>(frame->extended_data), frame->nb_samples);
        if (frames < 0) {
            return false;
        }
        std::size_t done = 0;
        const auto total = static_cast<std::size_t>(frames);
        while (done < total && !stop_) {
            done += outlet_.write(converted.data() + done * 2, total - done);
            if (done < total) {
                outlet_.waitForRoom(std::chrono::milliseconds(100));
            }
        }
        return true;
    };

    // A stream counts as audio after a few frames in a row decode cleanly in one format: noise
    // labelled as MP3 holds a false frame header every few kilobytes, but not a run of them.
    int cleanFrames = 0;
    int lastRate = 0;
    int lastChannels = 0;
    bool failedFormat = false;
    while (!stop_ && !failedFormat) {
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR(EAGAIN)) {
            continue;
        }
        if (read < 0) {
            break;
        }
        bool clean = packet->stream_index == streamIndex &&
                     avcodec_send_packet(codecContext.get(), packet.get()) == 0;
        av_packet_unref(packet.get());
        while (clean) {
            const int result = avcodec_receive_frame(codecContext.get(), frame.get());
            if (result == AVERROR(EAGAIN)) {
                break;
            }
            if (result < 0) {
                clean = false;
                break;
            }
            const bool sameFormat =
                frame->sample_rate == lastRate && frame->ch_layout.nb_channels == lastChannels;
            lastRate = frame->sample_rate;
            lastChannels = frame->ch_layout.nb_channels;
            cleanFrames = sameFormat ? cleanFrames + 1 : 1;
            if (!identified && cleanFrames >= framesToIdentify) {
                identified = true;
                listener_.formatIdentified(codecContext->bit_rate);
            }
            failedFormat = !deliver();
            av_frame_unref(frame.get());
        }
        if (!clean) {
            cleanFrames = 0;
        }
        if (!identified && buffer_.taken() > maxBytesBeforeAudio) {
            failedFormat = true;
        }
    }
    av_channel_layout_uninit(&resamplerLayout);
    if (!identified) {
        listener_.decodeFailed(stop_ ? BASS_ERROR_ABORTED : BASS_ERROR_FILEFORM);
    }
}

} // namespace bass
