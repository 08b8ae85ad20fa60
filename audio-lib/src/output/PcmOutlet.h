#pragma once

#include "HandOffLock.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

namespace bass {

// Decoded 16-bit stereo audio handed from a stream's decoder to the sound callback: a
// single-producer, single-consumer ring. The consumer side never allocates, and takes the lock
// only for a moment to wake a producer waiting for room.
class PcmOutlet {
  public:
    // The producer fills up to `fillFrames` (the whole ring unless told) until setFillLimit
    // changes it.
    explicit PcmOutlet(std::size_t capacityFrames,
                       std::size_t fillFrames = std::numeric_limits<std::size_t>::max());

    // How far the producer may fill the ring, at most its capacity.
    void setFillLimit(std::size_t frames);
    // Frames written and not yet taken.
    std::size_t available() const { return used(); }

    // Producer: writes up to `frames` frames, returns how many fit.
    std::size_t write(const std::int16_t *samples, std::size_t frames);
    // Producer: waits until the ring is down to half its fill limit, the outlet is closed, or
    // the timeout passes. Refilling in halves keeps the decoder's wake-ups few.
    void waitForRoom(std::chrono::milliseconds timeout);
    // Ends every wait for room, now and later (the stream is closing).
    void close();

    // Consumer: adds up to `frames` frames into the mix, returns how many were there. Where the
    // ring runs dry the sound fades out, and where it comes again it fades in, so that an
    // underrun is never a click.
    std::size_t mixInto(std::int32_t *mix, std::size_t frames);

    // About 6 ms at the output's rate.
    static constexpr std::size_t fadeFrames = 256;

  private:
    std::size_t used() const;
    bool hasHalfRoom() const;
    void wakeProducer();

    const std::size_t capacity_;
    std::atomic<std::size_t> fillLimit_;
    std::unique_ptr<std::int16_t[]> samples_;
    std::atomic<std::size_t> readFrames_{0};
    std::atomic<std::size_t> writtenFrames_{0};
    std::atomic<bool> producerWaiting_{false};
    HandOffMutex mutex_;
    bool closed_ GUARDED_BY(mutex_) = false;
    HandOffCondition room_;
    // The consumer's own: frames still to fade in after running dry.
    std::size_t fadeInLeft_ = 0;
};

} // namespace bass
