/*
 * Tries XDG_CACHE_HOME, then HOME with "/.cache" added; a value without a leading slash counts as
 * unset.
 */
#include "CacheFolder.h"

#include <cstdlib>

namespace playback {

std::string CacheFolder() {
    const char *cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/')
        return cache;
    const char *home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) + "/.cache" : std::string();
}

} // namespace playback
