// The FFmpeg backend, built as a module of its own: AAC, Ogg Vorbis and Opus, and whatever a
// stream without a telling content type turns out to be. Demuxes straight from the stream's
// bytes through a custom AVIOContext and resamples with libswresample.
#include "DecodeTarget.h"

#include "Bass.h"
#include "net/MediaType.h"

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace bass {

namespace {

constexpr int ioBufferSize = 4096;

// FFmpeg's free functions take the address of a pointer and null it, so these deleters pass the
// address of their own by-value parameter.
struct FormatCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct IoCloser {
    // Frees the buffer through io->buffer, not through the pointer first handed over, because
    // FFmpeg may swap in another buffer, as it does when probing. avio_context_free releases the
    // context alone, so the buffer has to go first.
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

// Known types pick the demuxer at once: probing a stream joined in mid-frame waits for data.
const AVInputFormat *formatForType(std::string_view contentType) {
    if (net::isMediaType(contentType, {"audio/aac", "audio/aacp", "audio/x-aac", "audio/x-aacp"})) {
        return av_find_input_format("aac");
    }
    if (net::isMediaType(contentType, {"application/ogg", "audio/ogg", "audio/x-ogg", "audio/opus",
                                       "audio/vorbis"})) {
        return av_find_input_format("ogg");
    }
    // Null makes dizodFfmpegDecode probe the bytes. av_find_input_format gives the same null when
    // the FFmpeg in use lacks that demuxer.
    return nullptr;
}

// Called from FFmpeg's C code, which no exception may cross.
int readFromTarget(void *opaque, std::uint8_t *destination, int size) noexcept {
    long n = -1;
    try {
        auto *target = static_cast<DecodeTarget *>(opaque);
        // FFmpeg's demuxers find the next frame or page after a join by themselves.
        do {
            n = target->read(destination, static_cast<std::size_t>(size));
        } while (n == readJoined);
    } catch (...) {
        return AVERROR(ENOMEM);
    }
    // The loop has swallowed readJoined, so a negative count here means stopped. The end is passed
    // on as AVERROR_EOF because FFmpeg's read callbacks must not report it as 0.
    if (n < 0) {
        return AVERROR_EXIT;
    }
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
}

// Converts decoded frames to 16-bit stereo at the output rate.
class Resampler {
  public:
    ~Resampler() { av_channel_layout_uninit(&layout_); }

    // Builds the converter from the first frame and again whenever sample format, rate or channel
    // layout changes, since a stream may switch in the middle. False means that no converter could
    // be made or that conversion failed, and the caller then gives up on the stream.
    bool deliver(DecodeTarget &target, const AVFrame &frame) {
        if (!context_ || format_ != frame.format || rate_ != frame.sample_rate ||
            av_channel_layout_compare(&layout_, &frame.ch_layout) != 0) {
            SwrContext *raw = nullptr;
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            // FFmpeg 5 takes the layouts by non-const pointer but only reads them.
            if (swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_S16, target.outputRate(),
                                    const_cast<AVChannelLayout *>(&frame.ch_layout),
                                    static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0,
                                    nullptr) < 0 ||
                swr_init(raw) < 0) {
                swr_free(&raw);
                return false;
            }
            // The remembered format changes only once the new converter is ready. The layout is a
            // deep copy, as a custom layout owns memory that goes away with the frame.
            context_.reset(raw);
            av_channel_layout_uninit(&layout_);
            av_channel_layout_copy(&layout_, &frame.ch_layout);
            format_ = frame.format;
            rate_ = frame.sample_rate;
        }
        // An upper bound that counts samples the resampler still holds from earlier frames, so it
        // can exceed the plain rate ratio. swr_convert then reports how many frames it really
        // wrote.
        const int capacity = swr_get_out_samples(context_.get(), frame.nb_samples);
        if (capacity <= 0) {
            return true;
        }
        // Capacity counts stereo frames and the vector counts samples: 1115 frames need 2230
        // elements.
        converted_.resize(static_cast<std::size_t>(capacity) * 2);
        auto *out = reinterpret_cast<std::uint8_t *>(converted_.data());
        const int frames =
            swr_convert(context_.get(), &out, capacity,
                        const_cast<const std::uint8_t **>(frame.extended_data), frame.nb_samples);
        if (frames < 0) {
            return false;
        }
        target.deliver(converted_.data(), static_cast<std::size_t>(frames));
        return true;
    }

  private:
    std::unique_ptr<SwrContext, ResamplerCloser> context_;
    AVChannelLayout layout_{};
    int format_ = -1;
    int rate_ = 0;
    // A member so that its allocation is reused from frame to frame.
    std::vector<std::int16_t> converted_;
};

} // namespace

// ffmpegDecoder() looks this function up by its unmangled name and casts it to
// FfmpegDecodeFunction, so name, linkage, visibility and signature must change together with that
// code.
extern "C" __attribute__((visibility("default"))) int dizodFfmpegDecode(DecodeTarget &target,
                                                                        const char *contentType) {
    static std::once_flag quiet;
    // Failures come back as error codes; FFmpeg's own messages would only clutter the host's
    // output.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });

    auto *ioBuffer = static_cast<std::uint8_t *>(av_malloc(ioBufferSize));
    std::unique_ptr<AVIOContext, IoCloser> io(
        ioBuffer == nullptr ? nullptr
                            : avio_alloc_context(ioBuffer, ioBufferSize, 0, &target,
                                                 &readFromTarget, nullptr, nullptr));
    // Without a context nothing else owns the buffer, so it is freed here; av_free accepts null.
    // From here on, io owns it.
    if (!io) {
        av_free(ioBuffer);
        return BASS_ERROR_MEM;
    }
    io->seekable = 0;

    const AVInputFormat *inputFormat = formatForType(contentType);
    // The probe reads up to 65536 bytes and then rewinds io over them, so avformat_open_input sees
    // the stream from its first byte although io cannot seek.
    if (inputFormat == nullptr &&
        av_probe_input_buffer2(io.get(), &inputFormat, nullptr, nullptr, 0,
                               static_cast<unsigned>(notAudioBytes)) < 0) {
        return BASS_ERROR_FILEFORM;
    }

    AVFormatContext *rawFormat = avformat_alloc_context();
    if (rawFormat == nullptr) {
        return BASS_ERROR_MEM;
    }
    rawFormat->pb = io.get();
    // Marks pb as the caller's, so closing the format context leaves io to its own deleter.
    rawFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Lets FFmpeg's waiting operations give up once the target has stopped. The lambda captures
    // nothing, as it must convert to a C function pointer; the target travels in opaque.
    rawFormat->interrupt_callback.callback = [](void *opaque) -> int {
        return static_cast<DecodeTarget *>(opaque)->stopped() ? 1 : 0;
    };
    rawFormat->interrupt_callback.opaque = &target;
    // On failure this frees the context itself, so the unique_ptr takes over only after success.
    if (avformat_open_input(&rawFormat, nullptr, inputFormat, nullptr) < 0) {
        return BASS_ERROR_FILEFORM;
    }
    // Declared after io and so destroyed before it: the demuxer closes while its pb is still
    // valid.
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
        return BASS_ERROR_FILEFORM;
    }
    const AVCodec *codec = avcodec_find_decoder(format->streams[streamIndex]->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, CodecCloser> codecContext(
        codec != nullptr ? avcodec_alloc_context3(codec) : nullptr);
    // An unknown codec leaves codecContext null and ends here too. The parameters, including any
    // codec setup data from the container, must be copied in before avcodec_open2.
    if (!codecContext ||
        avcodec_parameters_to_context(codecContext.get(), format->streams[streamIndex]->codecpar) <
            0 ||
        avcodec_open2(codecContext.get(), codec, nullptr) < 0) {
        return BASS_ERROR_CODEC;
    }

    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) {
        return BASS_ERROR_MEM;
    }

    Resampler resampler;
    while (!target.stopped()) {
        const int read = av_read_frame(format.get(), packet.get());
        if (read == AVERROR(EAGAIN)) {
            continue;
        }
        if (read < 0) {
            break;
        }
        bool clean = packet->stream_index == streamIndex &&
                     avcodec_send_packet(codecContext.get(), packet.get()) == 0;
        // The decoder keeps its own reference to whatever it still needs, so the packet can be
        // emptied at once for the next av_read_frame.
        av_packet_unref(packet.get());
        // One packet may hold several frames, or none yet. Receiving until EAGAIN empties the
        // decoder, so that it can accept the next packet.
        while (clean) {
            const int result = avcodec_receive_frame(codecContext.get(), frame.get());
            if (result == AVERROR(EAGAIN)) {
                break;
            }
            if (result < 0) {
                clean = false;
                break;
            }
            // Reported before the audio, so the target knows the format first. frameStarts is not
            // called in this backend, which leaves the target to go by the bytes read.
            target.frameDecoded(frame->sample_rate, frame->ch_layout.nb_channels,
                                codecContext->bit_rate);
            const bool delivered = resampler.deliver(target, *frame);
            av_frame_unref(frame.get());
            if (!delivered) {
                return BASS_ERROR_FILEFORM;
            }
        }
        if (!clean) {
            target.decodeError();
        }
    }
    return target.stopped() ? BASS_ERROR_ABORTED : BASS_ERROR_FILEFORM;
}

} // namespace bass
