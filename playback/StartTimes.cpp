/*
 * Prints labelled steady-clock timestamps on standard error when an environment variable asks for
 * them.
 */
#include "StartTimes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace playback {

void StartTime(const char *what) {
    // Looked up on the first call only; even an empty value counts as set.
    static const bool asked = std::getenv("DEREZOZAVE_START_TIMES") != nullptr;
    if (!asked)
        return;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(
        stderr, "start-time %s %lld\n", what,
        static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

} // namespace playback
