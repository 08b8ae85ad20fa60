#pragma once

#include "DefaultDeviceFollower.h"

#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <functional>

namespace bass {

// The system's news of its sound devices for the WASAPI output, each made with one reference for
// the caller: a change of the default device (registered on the device enumerator) and the end
// of the session of the device in use (registered on its session). They run on the system's
// threads: each records the news in the follower, calls `wake` for the device's thread if it
// counts and returns, without blocking and without any engine lock. Counted as COM counts, since
// the system may let go of its last reference after the output has unregistered them; once
// unregistered, they are no longer called.
IMMNotificationClient *newDefaultDeviceNotifications(DefaultDeviceFollower &follower,
                                                     std::function<void()> wake);
IAudioSessionEvents *newSessionNotifications(DefaultDeviceFollower &follower,
                                             std::function<void()> wake);

} // namespace bass
