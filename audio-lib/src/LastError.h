#pragma once

namespace bass {

// The calling thread's last error code (Bass.h error codes).
int lastError();
void setLastError(int code);

// Set on the engine's own threads, so that calls a callback may not make can be refused.
bool onEngineThread();
void markEngineThread();

} // namespace bass
