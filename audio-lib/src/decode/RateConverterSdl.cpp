/*
 * Resamples 16-bit stereo through an SDL audio stream, which takes and gives whole buffers of
 * bytes. open makes the stream and wraps it in its owner; convert then puts each block in and
 * delivers whatever is ready. What SDL still holds back comes out with a later block, so one
 * converter must serve consecutive blocks.
 */
#include "RateConverter.h"

#include <SDL2/SDL.h>

#include <vector>

namespace bass {

struct RateConverter::Converter {
    explicit Converter(SDL_AudioStream *stream_) : stream(stream_) {}
    ~Converter() { SDL_FreeAudioStream(stream); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    SDL_AudioStream *const stream;
    std::vector<std::int16_t> converted;
};

void RateConverter::Closer::operator()(Converter *converter) const {
    delete converter;
}

std::unique_ptr<RateConverter::Converter, RateConverter::Closer>
RateConverter::open(int inputRate, int outputRate) {
    SDL_AudioStream *stream =
        SDL_NewAudioStream(AUDIO_S16SYS, 2, inputRate, AUDIO_S16SYS, 2, outputRate);
    if (stream == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<Converter, Closer>(new Converter(stream));
}

void RateConverter::convert(Converter &converter, DecodeTarget &target, const std::int16_t *samples,
                            std::size_t frames) {
    // SDL counts bytes: a stereo frame is 4 and a sample 2, so 1152 frames go in as 4608 bytes.
    SDL_AudioStreamPut(converter.stream, samples, static_cast<int>(frames * 4));
    const int available = SDL_AudioStreamAvailable(converter.stream);
    converter.converted.resize(static_cast<std::size_t>(available) / 2);
    const int got = SDL_AudioStreamGet(converter.stream, converter.converted.data(), available);
    // Nothing is delivered when the stream has no output ready yet.
    if (got > 0) {
        target.deliver(converter.converted.data(), static_cast<std::size_t>(got) / 4);
    }
}

} // namespace bass
