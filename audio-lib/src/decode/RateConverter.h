#pragma once

#include "DecodeTarget.h"

#include <syn123.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bass {

// Converts decoded 16-bit stereo from the stream's rate to the output rate, passing it through
// when they are the same, through libmpg123's own libsyn123, which resamples in float.
class RateConverter {
  public:
    // False when no converter between these rates can be made.
    bool configure(int inputRate, int outputRate);
    void deliver(DecodeTarget &target, const std::int16_t *samples, std::size_t frames);

  private:
    struct Deleter {
        void operator()(syn123_handle *handle) const { syn123_del(handle); }
    };

    int inputRate_ = 0;
    int outputRate_ = 0;
    // Null while the audio passes through.
    std::unique_ptr<syn123_handle, Deleter> handle_;
    std::vector<float> input_;
    std::vector<float> output_;
    std::vector<std::int16_t> converted_;
};

} // namespace bass
