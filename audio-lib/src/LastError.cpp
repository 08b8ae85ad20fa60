/*
 * Keeps the error code and the engine mark per thread, so neither needs a lock; a new thread
 * starts at 0 and unmarked.
 */
#include "LastError.h"

#include <pthread.h>

namespace bass {
namespace {
thread_local int threadError = 0;
thread_local bool threadIsEngine = false;
} // namespace

int lastError() {
    return threadError;
}
void setLastError(int code) {
    threadError = code;
}

bool onEngineThread() {
    return threadIsEngine;
}
void markEngineThread(const char *name) {
    threadIsEngine = true;
    pthread_setname_np(pthread_self(), name);
}

} // namespace bass
