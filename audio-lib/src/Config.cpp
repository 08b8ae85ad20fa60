/*
 * Checks and stores the engine's options, refusing bad input before anything stored changes.
 * Numbers go through one switch into separate atomics, so a reader may see one option new and
 * another still old. Texts are measured and copied first, and textMutex_ is held just for the swap
 * or the copy out.
 */
#include "Config.h"

#include "Bass.h"

#include <cstring>

namespace bass {

bool Config::set(std::uint32_t option, std::uint32_t value) {
    switch (option) {
    case BASS_CONFIG_NET_PLAYLIST:
        if (value > 1) {
            return false;
        }
        playlist_ = value == 1;
        return true;
    case BASS_CONFIG_NET_PREBUF:
        if (value > 100) {
            return false;
        }
        prebuf_ = value;
        return true;
    case BASS_CONFIG_NET_TIMEOUT:
        if (value < 100 || value > 600000) {
            return false;
        }
        timeoutMs_ = value;
        return true;
    case BASS_CONFIG_NET_BUFFER:
        if (value < 500 || value > 60000) {
            return false;
        }
        bufferMs_ = value;
        return true;
    default:
        return false;
    }
}

namespace {

// A copy of the text, nothing for null; false when it is longer than the limit.
bool copyBounded(const char *text, std::size_t limit, std::optional<std::string> &copy) {
    if (text != nullptr) {
        // Looking one byte past the limit tells a text that just fits from a longer one: with
        // limit 1024, a 5000-byte text gives 1025 and is refused without being scanned to its end.
        const std::size_t length = strnlen(text, limit + 1);
        if (length > limit) {
            return false;
        }
        copy.emplace(text, length);
    }
    return true;
}

} // namespace

bool Config::setProxy(const char *text) {
    std::optional<std::string> proxy;
    if (!copyBounded(text, maxProxyLength, proxy)) {
        return false;
    }
    Lock lock(textMutex_);
    // Null arrives here as an empty optional, so it clears an earlier proxy.
    proxy_ = std::move(proxy);
    return true;
}

bool Config::setAddressFile(const char *text) {
    std::optional<std::string> file;
    if (!copyBounded(text, maxAddressFileLength, file)) {
        return false;
    }
    Lock lock(textMutex_);
    addressFile_ = file.value_or("");
    return true;
}

std::string Config::addressFile() const {
    // The returned copy is made before the lock is released, so a later setAddressFile() cannot
    // change it under the caller.
    Lock lock(textMutex_);
    return addressFile_;
}

std::optional<std::string> Config::proxy() const {
    Lock lock(textMutex_);
    return proxy_;
}

} // namespace bass
