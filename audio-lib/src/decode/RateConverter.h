#pragma once

#include "DecodeTarget.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace bass {

// Converts decoded 16-bit stereo from the stream's rate to the output rate, passing it through
// when they are the same, through libmpg123's own libsyn123.
class RateConverter {
  public:
    // False when no converter between these rates can be made.
    bool configure(int inputRate, int outputRate) {
        if (inputRate == rate_) {
            return true;
        }
        rate_ = inputRate;
        converter_.reset();
        if (inputRate == outputRate) {
            return true;
        }
        converter_ = open(inputRate, outputRate);
        return converter_ != nullptr;
    }

    void deliver(DecodeTarget &target, const std::int16_t *samples, std::size_t frames) {
        if (converter_) {
            convert(*converter_, target, samples, frames);
        } else {
            target.deliver(samples, frames);
        }
    }

  private:
    struct Converter;
    struct Closer {
        void operator()(Converter *converter) const;
    };
    // The platform's part.
    static std::unique_ptr<Converter, Closer> open(int inputRate, int outputRate);
    static void convert(Converter &converter, DecodeTarget &target, const std::int16_t *samples,
                        std::size_t frames);

    int rate_ = 0;
    std::unique_ptr<Converter, Closer> converter_;
};

} // namespace bass
