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

bool Config::setProxy(const char *text) {
    std::optional<std::string> proxy;
    if (text != nullptr) {
        const std::size_t length = strnlen(text, maxProxyLength + 1);
        if (length > maxProxyLength) {
            return false;
        }
        proxy.emplace(text, length);
    }
    std::lock_guard lock(proxyMutex_);
    proxy_ = std::move(proxy);
    return true;
}

std::optional<std::string> Config::proxy() const {
    std::lock_guard lock(proxyMutex_);
    return proxy_;
}

} // namespace bass
