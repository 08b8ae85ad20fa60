// libsyn123, built with libmpg123 from the same source, resamples in float.
#include "RateConverter.h"

#include <syn123.h>

#include <vector>

namespace bass {

struct RateConverter::Converter {
    Converter(syn123_handle *handle_, int inputRate_, int outputRate_)
        : handle(handle_), inputRate(inputRate_), outputRate(outputRate_) {}
    ~Converter() { syn123_del(handle); }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;

    syn123_handle *const handle;
    const int inputRate;
    const int outputRate;
    std::vector<float> input;
    std::vector<float> output;
    std::vector<std::int16_t> converted;
};

void RateConverter::Closer::operator()(Converter *converter) const {
    delete converter;
}

std::unique_ptr<RateConverter::Converter, RateConverter::Closer>
RateConverter::open(int inputRate, int outputRate) {
    int error = SYN123_OK;
    syn123_handle *handle = syn123_new(outputRate, 2, MPG123_ENC_FLOAT_32, 0, &error);
    if (handle == nullptr) {
        return nullptr;
    }
    std::unique_ptr<Converter, Closer> converter(new Converter(handle, inputRate, outputRate));
    if (syn123_setup_resample(handle, inputRate, outputRate, 2, 0, 0) != SYN123_OK) {
        return nullptr;
    }
    return converter;
}

void RateConverter::convert(Converter &converter, DecodeTarget &target, const std::int16_t *samples,
                            std::size_t frames) {
    converter.input.resize(frames * 2);
    syn123_conv(converter.input.data(), MPG123_ENC_FLOAT_32, converter.input.size() * sizeof(float),
                const_cast<std::int16_t *>(samples), MPG123_ENC_SIGNED_16,
                frames * 2 * sizeof(std::int16_t), nullptr, nullptr, nullptr);
    converter.output.resize(
        syn123_resample_count(converter.inputRate, converter.outputRate, frames) * 2);
    const std::size_t got =
        syn123_resample(converter.handle, converter.output.data(), converter.input.data(), frames);
    if (got == 0) {
        return;
    }
    converter.converted.resize(got * 2);
    syn123_conv(converter.converted.data(), MPG123_ENC_SIGNED_16,
                converter.converted.size() * sizeof(std::int16_t), converter.output.data(),
                MPG123_ENC_FLOAT_32, got * 2 * sizeof(float), nullptr, nullptr, nullptr);
    target.deliver(converter.converted.data(), got);
}

} // namespace bass
