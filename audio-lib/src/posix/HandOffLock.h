#pragma once

// The lock and condition of the hand-offs between the engine's threads (the download buffer, the
// decoded-audio ring, the device's thread): the standard ones here; on Windows the system's own
// (windows/HandOffLock.h).

#include <condition_variable>
#include <mutex>

namespace bass {

using HandOffMutex = std::mutex;
using HandOffCondition = std::condition_variable;

} // namespace bass
