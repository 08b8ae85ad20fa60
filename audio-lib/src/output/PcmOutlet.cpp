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

std::size_t PcmOutlet::used() const {
    return writtenFrames_.load(std::memory_order_seq_cst) -
           readFrames_.load(std::memory_order_seq_cst);
}

void PcmOutlet::waitForRoom(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    producerWaiting_.store(true, std::memory_order_seq_cst);
    // The consumer notifies without the lock, so a wake-up can slip past between this check
    // and the wait; the timeout, well below the ring's length, bounds what that costs.
    if (used() > capacity_ / 2) {
        room_.wait_for(lock, timeout);
    }
    producerWaiting_.store(false, std::memory_order_relaxed);
}

void PcmOutlet::wake() {
    if (producerWaiting_.exchange(false)) {
        room_.notify_one();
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
    if (count > 0 && used() <= capacity_ / 2) {
        wake();
    }
    return count;
}

} // namespace bass
