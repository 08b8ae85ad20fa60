/*
 * Moves stereo frames through a ring whose two counters only count up: their difference is the
 * fill, and each modulo the capacity is a slot. The producer alone advances the written count and
 * the consumer alone the read count, so samples pass without a lock. The mutex serves only
 * sleeping and waking: a producer that finds no room waits, and a mix that leaves the ring half
 * empty wakes it.
 */
#include "PcmOutlet.h"

#include <algorithm>

namespace bass {

PcmOutlet::PcmOutlet(std::size_t capacityFrames, std::size_t fillFrames)
    : capacity_(capacityFrames), fillLimit_(std::min(fillFrames, capacityFrames)),
      samples_(new std::int16_t[capacityFrames * 2]) {}

void PcmOutlet::setFillLimit(std::size_t frames) {
    {
        // The limit is atomic, yet stored under the lock, so that it cannot change between a
        // waiter's check and its sleep, which would lose the wake. With 8192 frames held, raising
        // 8192 to 32768 gives half room at once.
        Lock lock(mutex_);
        fillLimit_.store(std::min(frames, capacity_), std::memory_order_relaxed);
    }
    room_.notify_one();
}

std::size_t PcmOutlet::write(const std::int16_t *samples, std::size_t frames) {
    const std::size_t written = writtenFrames_.load(std::memory_order_relaxed);
    const std::size_t read = readFrames_.load(std::memory_order_acquire);
    const std::size_t limit = fillLimit_.load(std::memory_order_relaxed);
    const std::size_t held = written - read;
    // A lowered limit can be below what is held; the unsigned subtraction would then wrap, so
    // nothing is written.
    const std::size_t count = held < limit ? std::min(frames, limit - held) : 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t slot = (written + i) % capacity_;
        samples_[slot * 2] = samples[i * 2];
        samples_[slot * 2 + 1] = samples[i * 2 + 1];
    }
    // Release publishes the samples before the count that lets the consumer read them.
    writtenFrames_.store(written + count, std::memory_order_release);
    return count;
}

std::size_t PcmOutlet::used() const {
    return writtenFrames_.load(std::memory_order_seq_cst) -
           readFrames_.load(std::memory_order_seq_cst);
}

bool PcmOutlet::hasHalfRoom() const {
    return used() <= fillLimit_.load(std::memory_order_relaxed) / 2;
}

void PcmOutlet::waitForRoom(std::chrono::milliseconds timeout) {
    Lock lock(mutex_);
    // Set before the check: a consumer that frees room after it sees the flag and wakes us
    // (taking the lock first, so the wake cannot fall between the check and the wait).
    producerWaiting_.store(true, std::memory_order_seq_cst);
    room_.wait_for(lock, timeout, [this]() REQUIRES(mutex_) { return closed_ || hasHalfRoom(); });
    producerWaiting_.store(false, std::memory_order_relaxed);
}

void PcmOutlet::close() {
    {
        Lock lock(mutex_);
        closed_ = true;
    }
    room_.notify_one();
}

void PcmOutlet::wakeProducer() {
    // Taken only once per refill, when the producer waits: briefly, never for long.
    if (producerWaiting_.exchange(false)) {
        { Lock lock(mutex_); }
        room_.notify_one();
    }
}

std::size_t PcmOutlet::mixInto(std::int32_t *mix, std::size_t frames) {
    const std::size_t read = readFrames_.load(std::memory_order_relaxed);
    const std::size_t written = writtenFrames_.load(std::memory_order_acquire);
    const std::size_t count = std::min(frames, written - read);
    // Running dry in this round: its last frames fade out.
    const std::size_t fadeOutFrom = count < frames ? count - std::min(count, fadeFrames) : count;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t slot = (read + i) % capacity_;
        std::int32_t gain = fadeFrames;
        if (fadeInLeft_ > 0) {
            gain = static_cast<std::int32_t>(fadeFrames - fadeInLeft_--);
        }
        // With 1000 of 1024 frames there, the fade starts at frame 744 with 256/256 and ends at
        // 1/256; with only 100 left it starts at 100/256.
        if (i >= fadeOutFrom) {
            gain = std::min(gain, static_cast<std::int32_t>(count - i));
        }
        mix[i * 2] += samples_[slot * 2] * gain / static_cast<std::int32_t>(fadeFrames);
        mix[i * 2 + 1] += samples_[slot * 2 + 1] * gain / static_cast<std::int32_t>(fadeFrames);
    }
    if (count < frames) {
        fadeInLeft_ = fadeFrames;
    }
    readFrames_.store(read + count, std::memory_order_seq_cst);
    if (count > 0 && hasHalfRoom()) {
        wakeProducer();
    }
    return count;
}

} // namespace bass
