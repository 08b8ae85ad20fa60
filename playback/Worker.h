#pragma once

#include <atomic>
#include <cstdint>

namespace playback {

// The station's addresses, indexed by the quality buttons' tags: 0 = 96 kbps, 1 = 128 kbps.
// Each program links the addresses of the host it plays from (dizod_station_addresses).
extern const char *const urls[2];

// The current stream, 0 when none.
extern std::atomic<std::uint32_t> chan;

// Nonzero while a worker runs.
extern std::atomic<std::uintptr_t> cthread;

// Starts a connection worker on url and returns at once, whatever the workers and the network
// are doing. Older workers are cancelled: their connection attempts are aborted, they report
// nothing more and leave no stream behind. The newest worker alone works on chan.
void StartWorker(const char *url);

// Cancels any running worker and frees the stream in chan on a worker thread of its own; returns
// at once, so the window's thread may call it.
void StopStream();

// Cancels every worker and waits for them to end. Used on shutdown, once the window has begun to
// close (so no report holds a worker up).
void StopWorker();

// The worker: frees the current stream, connects, buffers, reports, starts playback. A stream
// that cannot be opened, or whose playback the device cannot start, is reported as failed with the
// engine's error code.
void OpenURL(const char *url);

// The download callback; does nothing.
void StatusProc(const void *buffer, std::uint32_t length, void *user);

// Sends a status report to win; a worker that has been cancelled sends nothing.
void Send(int code, std::intptr_t value);

} // namespace playback
