#include "DefaultDeviceFollower.h"

#include <algorithm>

namespace bass {

bool DefaultDeviceFollower::defaultChanged(DeviceFlow flow, DeviceRole role,
                                           Clock::time_point now) {
    // A radio is heard where the system plays music (multimedia) and, should the two ever
    // differ, where its own sounds go (console); calls and their headset are another device's.
    if (flow != DeviceFlow::render || role == DeviceRole::communications) {
        return false;
    }
    Lock lock(mutex_);
    if (!changeFirst_) {
        changeFirst_ = now;
    }
    changeLast_ = now;
    return true;
}

void DefaultDeviceFollower::lost() {
    Lock lock(mutex_);
    lost_ = true;
}

bool DefaultDeviceFollower::keep(bool wanted, FollowedDevice &device, Clock::time_point now) {
    bool replace = false;
    {
        Lock lock(mutex_);
        replace = lost_;
        lost_ = false;
        if (changeFirst_ && now >= std::min(changeLast_ + settle, *changeFirst_ + settleBound)) {
            replace = true;
            changeFirst_.reset();
        }
    }
    if (replace) {
        // Also when none is open: the next open then asks for the new default.
        device.close();
        retryAt_.reset();
    }
    if (!wanted) {
        if (device.isOpen()) {
            device.close();
        }
        retryAt_.reset();
        return false;
    }
    if (!device.isOpen() && (!retryAt_ || now >= *retryAt_)) {
        if (device.openDefault()) {
            retryAt_.reset();
        } else {
            retryAt_ = now + retryPause;
        }
    }
    return device.isOpen();
}

std::optional<DefaultDeviceFollower::Clock::time_point> DefaultDeviceFollower::nextDue() const {
    std::optional<Clock::time_point> due = retryAt_;
    Lock lock(mutex_);
    if (lost_) {
        return Clock::time_point{};
    }
    if (changeFirst_) {
        const auto settled = std::min(changeLast_ + settle, *changeFirst_ + settleBound);
        due = due ? std::min(*due, settled) : settled;
    }
    return due;
}

} // namespace bass
