#pragma once

#include "Lock.h"

#include <chrono>
#include <optional>

namespace bass {

// Which way a device's sound goes, and what a default device is the default for: the system's
// EDataFlow and ERole on Windows, named here so that the decisions below build and are tested on
// every platform.
enum class DeviceFlow { render, capture };
enum class DeviceRole { console, multimedia, communications };

// The device the follower keeps: on Windows the output's client on the default render endpoint,
// a stand-in in tests. Called on the device's thread alone.
class FollowedDevice {
  public:
    virtual bool isOpen() const = 0;
    // Opens the current default device and, while a stream plays, starts it; false when none
    // answers or it fails at once.
    virtual bool openDefault() = 0;
    // Lets go of the device, so that the next open asks for the default again.
    virtual void close() = 0;

  protected:
    ~FollowedDevice() = default;
};

// When the device's thread replaces its device: when the default render device for the console
// or the multimedia role has changed, once the system's calls for that change have settled (it
// makes one for each role, and a driver may repeat them); at once when the device in use has gone
// away; and, while none answers, again every retryPause. The system's notifications come on
// threads of its own: they only record and return, and the device's thread, woken by its owner,
// acts on them.
class DefaultDeviceFollower {
  public:
    using Clock = std::chrono::steady_clock;
    // A change is acted on this long after its last call...
    static constexpr auto settle = std::chrono::milliseconds(50);
    // ...and at the latest this long after its first, however many calls come.
    static constexpr auto settleBound = std::chrono::milliseconds(200);
    static constexpr auto retryPause = std::chrono::milliseconds(250);

    // On any thread: the default device for `flow` and `role` is another now. True when the
    // change counts, and the device's thread should be woken to look again at nextDue.
    bool defaultChanged(DeviceFlow flow, DeviceRole role, Clock::time_point now);
    // On any thread: the device in use has gone away (invalidated, or its session disconnected).
    void lost();

    // On the device's thread: closes `device` when it is not wanted, replaces it when it has gone
    // or the default has changed, and opens the default when it is wanted and none is open (at
    // once the first time, then every retryPause). Returns whether the device is open.
    bool keep(bool wanted, FollowedDevice &device, Clock::time_point now);
    // When keep has something to do next, if anything: a change settling, or a retry.
    std::optional<Clock::time_point> nextDue() const;

  private:
    mutable Mutex mutex_;
    // The pending change's first and last call.
    std::optional<Clock::time_point> changeFirst_ GUARDED_BY(mutex_);
    Clock::time_point changeLast_ GUARDED_BY(mutex_);
    bool lost_ GUARDED_BY(mutex_) = false;
    // The device's thread alone uses this: when to try again after an open that failed.
    std::optional<Clock::time_point> retryAt_;
};

} // namespace bass
