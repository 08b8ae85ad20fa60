/*
 * Sums the audio of the added outlets into one 16-bit stream, two samples per frame, and scales it
 * by a volume that all mixers share. The outlet list is changed under a mutex that available and
 * render only try to take: when it is busy they answer 0 frames or silence instead of waiting. The
 * volume goes round the mutex through atomics, and applyGain moves towards it frame by frame.
 */
#include "Mixer.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace bass {

namespace {

// Set from any thread, read by the sound callback, which must not wait for a lock.
std::atomic<float> targetVolume{1.0f};
static_assert(std::atomic<float>::is_always_lock_free);

// A full swing from 0 to 1 takes 512 frames, about 12 ms at 44.1 kHz: no click, no audible slide.
constexpr float rampStep = 1.0f / 512;

} // namespace

void Mixer::setVolume(float volume) {
    targetVolume.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

float Mixer::volume() {
    return targetVolume.load(std::memory_order_relaxed);
}

void Mixer::setVolumeAtDevice(bool atDevice) {
    volumeAtDevice_.store(atDevice, std::memory_order_relaxed);
}

Mixer::Mixer() : mix_(maxPeriodFrames * 2) {}

// An outlet already in the list is not added again, since render would mix it in twice.
void Mixer::add(std::shared_ptr<PcmOutlet> outlet) {
    Lock lock(mutex_);
    if (std::find(outlets_.begin(), outlets_.end(), outlet) == outlets_.end()) {
        outlets_.push_back(std::move(outlet));
    }
}

// Waits for a render in progress, so the outlet is not in use by the mixer when it is dropped.
void Mixer::remove(const PcmOutlet *outlet) {
    Lock lock(mutex_);
    std::erase_if(outlets_, [outlet](const auto &o) { return o.get() == outlet; });
}

void Mixer::clear() {
    Lock lock(mutex_);
    outlets_.clear();
}

bool Mixer::empty() const {
    Lock lock(mutex_);
    return outlets_.empty();
}

bool Mixer::plays(const PcmOutlet *outlet) const {
    Lock lock(mutex_);
    return std::ranges::any_of(outlets_, [outlet](const auto &o) { return o.get() == outlet; });
}

std::size_t Mixer::available() const {
    if (!mutex_.try_lock()) {
        return 0;
    }
    Lock lock(mutex_, std::adopt_lock);
    if (outlets_.empty()) {
        return 0;
    }
    // Starts above any real count; the outlet with the least ready sets the result: 480 and 300
    // give 300.
    std::size_t frames = SIZE_MAX;
    for (const auto &outlet : outlets_) {
        frames = std::min(frames, outlet->available());
    }
    return frames;
}

void Mixer::render(std::int16_t *out, std::size_t frames) {
    if (!mutex_.try_lock()) {
        std::memset(out, 0, frames * 2 * sizeof(std::int16_t));
        return;
    }
    Lock lock(mutex_, std::adopt_lock);
    // mix_ holds maxPeriodFrames frames, so a longer request is rendered in several rounds.
    while (frames > 0) {
        const std::size_t period = std::min(frames, maxPeriodFrames);
        std::fill_n(mix_.begin(), period * 2, 0);
        for (const auto &outlet : outlets_) {
            outlet->mixInto(mix_.data(), period);
        }
        applyGain(out, period);
        out += period * 2;
        frames -= period;
    }
}

void Mixer::applyGain(std::int16_t *out, std::size_t period) {
    const float target = volumeAtDevice_.load(std::memory_order_relaxed)
                             ? 1.0f
                             : targetVolume.load(std::memory_order_relaxed);
    // Exact comparison works because the ramp's min and max end on the target itself.
    if (gain_ == 1.0f && target == 1.0f) {
        for (std::size_t i = 0; i < period * 2; ++i) {
            out[i] = static_cast<std::int16_t>(std::clamp(mix_[i], -32768, 32767));
        }
        return;
    }
    for (std::size_t frame = 0; frame < period; ++frame) {
        gain_ = gain_ < target ? std::min(gain_ + rampStep, target)
                               : std::max(gain_ - rampStep, target);
        for (std::size_t i = frame * 2; i < frame * 2 + 2; ++i) {
            // Gain comes before the clamp: a sum of 40000 at gain 0.5 gives 20000, unclipped.
            const auto sample = static_cast<std::int32_t>(static_cast<float>(mix_[i]) * gain_);
            out[i] = static_cast<std::int16_t>(std::clamp(sample, -32768, 32767));
        }
    }
}

} // namespace bass
