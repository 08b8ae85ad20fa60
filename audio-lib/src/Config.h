#pragma once

#include "Lock.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace bass {

// The engine's options; any thread may read or change them at any time.
class Config {
  public:
    static constexpr std::size_t maxProxyLength = 1024;
    static constexpr std::size_t maxAddressFileLength = 4096;

    // False when the option is unknown or the value out of range.
    bool set(std::uint32_t option, std::uint32_t value);
    bool setProxy(const char *text);
    bool setAddressFile(const char *text);

    bool followPlaylists() const { return playlist_; }
    unsigned prebufPercent() const { return prebuf_; }
    unsigned timeoutMs() const { return timeoutMs_; }
    unsigned bufferMs() const { return bufferMs_; }

    // Nothing: no proxy. An empty text: the system's proxy settings. Else [user:pass@]host:port.
    std::optional<std::string> proxy() const;
    // Where the stream addresses playlists named are kept across runs; empty: nowhere.
    std::string addressFile() const;

  private:
    std::atomic<bool> playlist_{false};
    std::atomic<unsigned> prebuf_{75};
    std::atomic<unsigned> timeoutMs_{5000};
    std::atomic<unsigned> bufferMs_{5000};
    mutable Mutex textMutex_;
    std::optional<std::string> proxy_ GUARDED_BY(textMutex_);
    std::string addressFile_ GUARDED_BY(textMutex_);
};

} // namespace bass
