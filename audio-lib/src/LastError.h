#pragma once

namespace bass {

// The calling thread's last error code (Bass.h error codes).
int lastError();
void setLastError(int code);

// Set on the engine's own threads, so that calls a callback may not make can be refused; the
// name shows in debuggers and profilers.
bool onEngineThread();
void markEngineThread(const char *name);

} // namespace bass
