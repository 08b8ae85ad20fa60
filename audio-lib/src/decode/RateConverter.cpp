/*
 * Resamples decoded 16-bit stereo in float and hands it on to the target as 16-bit again.
 * configure picks the path for the blocks that follow and deliver takes it: with no handle the
 * samples go straight through, otherwise they pass through the three buffers, which stay allocated
 * between blocks.
 */
#include "RateConverter.h"

namespace bass {

bool RateConverter::configure(int inputRate, int outputRate) {
    if (inputRate == inputRate_) {
        // An unchanged rate keeps the resampler, whose state carries over from block to block; a
        // new one per block would break the sound at each seam.
        return true;
    }
    inputRate_ = inputRate;
    outputRate_ = outputRate;
    handle_.reset();
    if (inputRate == outputRate) {
        return true;
    }
    int error = SYN123_OK;
    std::unique_ptr<syn123_handle, Deleter> handle(
        syn123_new(outputRate, 2, MPG123_ENC_FLOAT_32, 0, &error));
    if (!handle ||
        syn123_setup_resample(handle.get(), inputRate, outputRate, 2, 0, 0) != SYN123_OK) {
        return false;
    }
    handle_ = std::move(handle);
    return true;
}

void RateConverter::deliver(DecodeTarget &target, const std::int16_t *samples, std::size_t frames) {
    if (!handle_) {
        target.deliver(samples, frames);
        return;
    }
    input_.resize(frames * 2);
    syn123_conv(input_.data(), MPG123_ENC_FLOAT_32, input_.size() * sizeof(float),
                const_cast<std::int16_t *>(samples), MPG123_ENC_SIGNED_16,
                frames * 2 * sizeof(std::int16_t), nullptr, nullptr, nullptr);
    // The count is in frames, so it is doubled for the two channels.
    output_.resize(syn123_resample_count(inputRate_, outputRate_, frames) * 2);
    const std::size_t got = syn123_resample(handle_.get(), output_.data(), input_.data(), frames);
    if (got == 0) {
        return;
    }
    converted_.resize(got * 2);
    syn123_conv(converted_.data(), MPG123_ENC_SIGNED_16, converted_.size() * sizeof(std::int16_t),
                output_.data(), MPG123_ENC_FLOAT_32, got * 2 * sizeof(float), nullptr, nullptr,
                nullptr);
    target.deliver(converted_.data(), got);
}

} // namespace bass
