/*
 * Keeps the system's lock and condition variable in place in each object's pointer member, so
 * nothing is created or destroyed.
 */
#include "HandOffLock.h"

#include <windows.h>

#include <algorithm>

namespace bass {

// The casts below hand the system the member itself, so a larger type would overrun it.
static_assert(sizeof(SRWLOCK) == sizeof(void *) && sizeof(CONDITION_VARIABLE) == sizeof(void *));

namespace {

SRWLOCK *srw(void *&state) {
    return reinterpret_cast<SRWLOCK *>(&state);
}

CONDITION_VARIABLE *condition(void *&state) {
    return reinterpret_cast<CONDITION_VARIABLE *>(&state);
}

} // namespace

void HandOffMutex::lock() {
    AcquireSRWLockExclusive(srw(state_));
}

bool HandOffMutex::try_lock() {
    return TryAcquireSRWLockExclusive(srw(state_)) != 0;
}

void HandOffMutex::unlock() {
    ReleaseSRWLockExclusive(srw(state_));
}

void HandOffCondition::notify_one() {
    WakeConditionVariable(condition(state_));
}

void HandOffCondition::notify_all() {
    WakeAllConditionVariable(condition(state_));
}

// A 50-day wait, 4320000000 ms, is cut to 4294967294 and may return false early; wait_until then
// sleeps again.
bool HandOffCondition::sleep(HandOffMutex &mutex, std::chrono::milliseconds timeout) {
    // INFINITE is the one value below that has no bound.
    const auto ms = static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INFINITE - 1));
    // Flags of 0 match the exclusive hold lock() takes; the mutex is held again on return, even
    // after a timeout.
    return SleepConditionVariableSRW(condition(state_), srw(mutex.state_), ms, 0) != 0;
}

} // namespace bass
