// MPEG audio (MP3) with libmpg123, resampled to the output rate when the stream's rate differs.
#include "DecodeTarget.h"
#include "RateConverter.h"

#include "Bass.h"

#include <mpg123.h>

#include <memory>
#include <mutex>

namespace bass {

namespace {

// Small reads keep what the decoder holds beyond the buffer (and so out of the fill the player
// waits for) to about what the outlet takes.
constexpr std::size_t readSize = 1024;
constexpr int maxErrorsPerBlock = 64;

struct HandleCloser {
    void operator()(mpg123_handle *handle) const { mpg123_delete(handle); }
};

bool initLibrary() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = mpg123_init() == MPG123_OK; });
    return ok;
}

} // namespace

int decodeMpeg(DecodeTarget &target) {
    if (!initLibrary()) {
        return BASS_ERROR_CODEC;
    }
    int error = MPG123_OK;
    std::unique_ptr<mpg123_handle, HandleCloser> handle(mpg123_new(nullptr, &error));
    if (!handle) {
        return BASS_ERROR_MEM;
    }
    // Quiet: failures come back as codes. Always stereo 16-bit, so frames go straight out.
    mpg123_param(handle.get(), MPG123_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0.0);
    mpg123_format_none(handle.get());
    const long *rates = nullptr;
    std::size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (std::size_t i = 0; i < rateCount; ++i) {
        mpg123_format(handle.get(), rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
    }
    if (mpg123_open_feed(handle.get()) != MPG123_OK) {
        return BASS_ERROR_CODEC;
    }

    RateConverter converter;
    std::uint8_t input[readSize];
    bool ended = false;
    while (!ended && !target.stopped()) {
        const long got = target.read(input, sizeof input);
        if (got == readJoined) {
            // Closing drops the part of a frame and the bit reservoir that came before the join;
            // the new bytes are then found in sync as at a stream's start.
            mpg123_close(handle.get());
            if (mpg123_open_feed(handle.get()) != MPG123_OK) {
                return BASS_ERROR_CODEC;
            }
            continue;
        }
        if (got <= 0) {
            ended = true;
            break;
        }
        if (mpg123_feed(handle.get(), input, static_cast<std::size_t>(got)) != MPG123_OK) {
            return BASS_ERROR_MEM;
        }
        // Garbage can yield one error per byte; after this many the next block is fed anyway.
        int errors = 0;
        while (errors < maxErrorsPerBlock) {
            off_t frameOffset = 0;
            unsigned char *audio = nullptr;
            std::size_t bytes = 0;
            const int result = mpg123_decode_frame(handle.get(), &frameOffset, &audio, &bytes);
            if (result == MPG123_NEED_MORE) {
                break;
            }
            if (result == MPG123_NEW_FORMAT) {
                continue;
            }
            if (result != MPG123_OK) {
                target.decodeError();
                ++errors;
                continue;
            }
            long rate = 0;
            int channels = 0;
            int encoding = 0;
            mpg123_frameinfo info{};
            mpg123_getformat(handle.get(), &rate, &channels, &encoding);
            mpg123_info(handle.get(), &info);
            target.frameDecoded(static_cast<int>(rate), info.mode == MPG123_M_MONO ? 1 : 2,
                                static_cast<std::int64_t>(info.bitrate) * 1000);
            if (const off_t offset = mpg123_framepos(handle.get()); offset >= 0) {
                target.frameStarts(static_cast<std::uint64_t>(offset));
            }
            if (!converter.configure(static_cast<int>(rate), target.outputRate())) {
                return BASS_ERROR_MEM;
            }
            converter.deliver(target, reinterpret_cast<const std::int16_t *>(audio), bytes / 4);
        }
    }
    return target.stopped() ? BASS_ERROR_ABORTED : BASS_ERROR_FILEFORM;
}

} // namespace bass
