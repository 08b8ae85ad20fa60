#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace bass {

// Decoded 16-bit stereo audio handed from a stream's decoder to the sound callback: a
// single-producer, single-consumer ring. The consumer side never blocks or allocates.
class PcmOutlet {
  public:
    explicit PcmOutlet(std::size_t capacityFrames);

    // Producer: writes up to `frames` frames, returns how many fit.
    std::size_t write(const std::int16_t *samples, std::size_t frames);
    // Producer: waits until the ring is down to half, or the timeout passes. Refilling in
    // halves keeps the decoder's wake-ups few.
    void waitForRoom(std::chrono::milliseconds timeout);
    // Wakes a producer waiting for room (used when the stream is closed).
    void wake();

    // Consumer: adds up to `frames` frames into the mix, returns how many were there.
    std::size_t mixInto(std::int32_t *mix, std::size_t frames);

  private:
    std::size_t used() const;

    std::size_t capacity_;
    std::unique_ptr<std::int16_t[]> samples_;
    std::atomic<std::size_t> readFrames_{0};
    std::atomic<std::size_t> writtenFrames_{0};
    std::atomic<bool> producerWaiting_{false};
    std::mutex mutex_;
    std::condition_variable room_;
};

} // namespace bass
