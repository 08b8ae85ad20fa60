#pragma once

#include "WindowPort.h"

#include <cstdint>
#include <string>

namespace playback {

// The window every report and every error box goes to; set by FormCreate.
extern WindowPort *win;

// Engine versions this player works with: high half 0x0204.
bool VersionAccepted(std::uint32_t version);

// The engine as the player opens it: the output on device (-1 the default output, 0 no sound) at
// 44100 Hz, owned by window, and the player's network options. False, with the engine's error
// code set, when the output cannot be opened. FormCreate opens it so; tests and the bench's driver
// open it the same way.
bool OpenEngine(int device, WindowPort *window = nullptr);

// Prepares the engine for the window. False when the program must end (exit status 0) after the
// box shown; the caller still runs FormDestroy.
bool FormCreate(WindowPort *window);

// Has the engine keep the station's stream addresses across runs in the listener's cache folder
// (DErezoZave/stream-addresses there), so that the next start asks for the stream beside the
// playlist. Without a cache folder they are kept for the run only.
void RememberStreamAddresses();

// Ends the worker and releases the engine. Safe to call whatever FormCreate did.
void FormDestroy();

// es, CR LF, "(error code: N)".
std::string ErrorText(const std::string &es, int code);

// Shows es with the engine's current error code, owned by the window, no icon.
void Error(const std::string &es);

} // namespace playback
