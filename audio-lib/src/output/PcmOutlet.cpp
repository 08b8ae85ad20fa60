#include "PcmOutlet.h"

#include <algorithm>

namespace bass {

PcmOutlet::PcmOutlet(std::size_t capacityFrames)
    : capacity_(capacityFrames), samples_(new std::int16_t[capacityFrames * 2]) {}

std::size_t PcmOutlet::write(const std::int16_t *samples, std::size_t frames) {
    const std::size_t written = writtenFrames_.load(std::memory_order_relaxed);
    const std::size_t read = readFrames_.load(std::memory_order_acquire);
    const std::size_t count = std::min(frames, capacity_ - (written - read));
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t slot = (written + i) % capacity_;
        samples_[slot * 2] = samples[i * 2];
        samples_[slot * 2 + 1] = samples[i * 2 + 1];
    }
    writtenFrames_.store(written + count, std::memory_order_release);
    return count;
}

void PcmOutlet::waitForRoom(std::chrono::milliseconds timeout) {
    producerWaiting_.store(true, std::memory_order_seq_cst);
    const std::size_t used = writtenFrames_.load(std::memory_order_relaxed) -
                             readFrames_.load(std::memory_order_seq_cst);
    if (used < capacity_) {
        producerWaiting_.store(false, std::memory_order_relaxed);
        return;
    }
    (void)room_.try_acquire_for(timeout);
}

void PcmOutlet::wake() {
    if (producerWaiting_.exchange(false)) {
        room_.release();
    }
}

std::size_t PcmOutlet::mixInto(std::int32_t *mix, std::size_t frames) {
    const std::size_t read = readFrames_.load(std::memory_order_relaxed);
    const std::size_t written = writtenFrames_.load(std::memory_order_acquire);
    const std::size_t count = std::min(frames, written - read);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t slot = (read + i) % capacity_;
        mix[i * 2] += samples_[slot * 2];
        mix[i * 2 + 1] += samples_[slot * 2 + 1];
    }
    readFrames_.store(read + count, std::memory_order_seq_cst);
    if (count > 0) {
        wake();
    }
    return count;
}

} // namespace bass
