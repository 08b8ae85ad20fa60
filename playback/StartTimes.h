#pragma once

// The moments of a start, for the bench (bench/run.py): with DEREZOZAVE_START_TIMES set in the
// environment, each call prints "start-time <what> <nanoseconds>" on standard error, the time
// read from the clock that Python's time.monotonic() reads. Without it nothing is printed.
namespace playback {

void StartTime(const char *what);

} // namespace playback
