/*
 * Rethrows the exception in flight to sort it by type; with none in flight, the bare throw ends
 * the process.
 */
#include "ErrorFromException.h"

#include "Bass.h"

#include <new>

namespace bass {

int errorFromException() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        return BASS_ERROR_MEM;
    } catch (...) {
        return BASS_ERROR_UNKNOWN;
    }
}

} // namespace bass
