#pragma once

// The lock and condition of the hand-offs between the engine's threads (the download buffer, the
// decoded-audio ring, the device's thread): the engine's own here (Lock.h); on Windows the
// system's (windows/HandOffLock.h).

#include "Lock.h"

namespace bass {

using HandOffMutex = Mutex;
using HandOffCondition = Condition;

} // namespace bass
