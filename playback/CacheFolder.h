#pragma once

#include <string>

namespace playback {

// The listener's cache folder: %LOCALAPPDATA% on Windows (CacheFolderWindows.cpp); elsewhere
// $XDG_CACHE_HOME, else ~/.cache, taken only when absolute as the XDG rules ask
// (CacheFolderXdg.cpp). Empty when there is none.
std::string CacheFolder();

} // namespace playback
