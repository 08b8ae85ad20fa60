#pragma once

#include "Lock.h"
#include "PcmOutlet.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bass {

// Sums the playing streams into the output. The sound callback only tries the lock: while a
// stream is being added or removed it plays one period of silence rather than wait.
class Mixer {
  public:
    static constexpr std::size_t maxPeriodFrames = 4096;

    Mixer();

    void add(std::shared_ptr<PcmOutlet> outlet);
    // Returns once the sound callback no longer uses the outlet.
    void remove(const PcmOutlet *outlet);
    void clear();
    bool empty() const;
    bool plays(const PcmOutlet *outlet) const;

    // On the sound callback's thread: the frames every playing stream holds ready, 0 when
    // none plays or the mixer is busy.
    std::size_t available() const;

    // The sound callback: fills `frames` interleaved 16-bit stereo frames.
    void render(std::int16_t *out, std::size_t frames);

    // The gain on everything mixed, 0 to 1 (clamped), one for the process as the engine is. The
    // output moves towards it over a few milliseconds, so a change makes no click.
    static void setVolume(float volume);
    static float volume();
    // Whether the device applies the volume itself (Output::appliesVolume), so the mix leaves it.
    void setVolumeAtDevice(bool atDevice);

  private:
    // Applies the volume to one period of the mix, ramping the gain towards it.
    void applyGain(std::int16_t *out, std::size_t period) REQUIRES(mutex_);

    mutable Mutex mutex_;
    std::vector<std::shared_ptr<PcmOutlet>> outlets_ GUARDED_BY(mutex_);
    std::vector<std::int32_t> mix_ GUARDED_BY(mutex_);
    // The gain the output is at; the sound callback alone uses it.
    float gain_ = 1.0f;
    std::atomic<bool> volumeAtDevice_{false};
};

} // namespace bass
