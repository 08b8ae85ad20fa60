/*
 * Takes LOCALAPPDATA as it stands; unset and empty both give an empty string.
 */
#include "CacheFolder.h"

#include <cstdlib>

namespace playback {

std::string CacheFolder() {
    const char *local = std::getenv("LOCALAPPDATA");
    return local != nullptr && local[0] != '\0' ? std::string(local) : std::string();
}

} // namespace playback
