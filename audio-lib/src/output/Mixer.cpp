#include "Mixer.h"

#include <algorithm>
#include <cstring>

namespace bass {

Mixer::Mixer() : mix_(maxPeriodFrames * 2) {}

void Mixer::add(std::shared_ptr<PcmOutlet> outlet) {
    std::lock_guard lock(mutex_);
    if (std::find(outlets_.begin(), outlets_.end(), outlet) == outlets_.end()) {
        outlets_.push_back(std::move(outlet));
    }
}

void Mixer::remove(const PcmOutlet *outlet) {
    std::lock_guard lock(mutex_);
    std::erase_if(outlets_, [outlet](const auto &o) { return o.get() == outlet; });
}

void Mixer::clear() {
    std::lock_guard lock(mutex_);
    outlets_.clear();
}

bool Mixer::empty() const {
    std::lock_guard lock(mutex_);
    return outlets_.empty();
}

void Mixer::render(std::int16_t *out, std::size_t frames) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        std::memset(out, 0, frames * 2 * sizeof(std::int16_t));
        return;
    }
    while (frames > 0) {
        const std::size_t period = std::min(frames, maxPeriodFrames);
        std::fill_n(mix_.begin(), period * 2, 0);
        for (const auto &outlet : outlets_) {
            outlet->mixInto(mix_.data(), period);
        }
        for (std::size_t i = 0; i < period * 2; ++i) {
            out[i] = static_cast<std::int16_t>(std::clamp(mix_[i], -32768, 32767));
        }
        out += period * 2;
        frames -= period;
    }
}

} // namespace bass
