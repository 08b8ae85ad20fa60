#pragma once

namespace bass {

// The error code (Bass.h) that stands for the exception being handled: BASS_ERROR_MEM for a
// lack of memory, BASS_ERROR_UNKNOWN for anything else. Call it only inside a catch block.
int errorFromException() noexcept;

} // namespace bass
