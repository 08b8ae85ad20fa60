#pragma once

#include "Bass.h"

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

// The options the player sets: follow playlists, no pre-buffer wait, proxy from the system.
struct AppOptions {
    static void apply() {
        static const char proxy[100] = {};
        BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
        BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
        BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, proxy);
    }
};

template <typename Predicate> bool waitUntil(std::chrono::milliseconds bound, Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The buffer's fill as the player computes it.
inline std::int64_t bufferedPercent(std::uint32_t chan) {
    const auto end = BASS_StreamGetFilePosition(chan, BASS_FILEPOS_END);
    if (end == 0 || end == UINT64_MAX) {
        return -1;
    }
    const auto download =
        static_cast<std::int64_t>(BASS_StreamGetFilePosition(chan, BASS_FILEPOS_DOWNLOAD));
    const auto current =
        static_cast<std::int64_t>(BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT));
    return (download - current) * 100 / static_cast<std::int64_t>(end);
}

inline std::vector<std::string> tagLines(const char *list) {
    std::vector<std::string> lines;
    for (const char *p = list; p != nullptr && *p != '\0'; p += lines.back().size() + 1) {
        lines.emplace_back(p);
    }
    return lines;
}

// Records what the META sync delivers.
class MetaRecorder {
  public:
    static void proc(std::uint32_t, std::uint32_t channel, std::uint32_t, void *user) {
        auto *self = static_cast<MetaRecorder *>(user);
        const char *meta = BASS_ChannelGetTags(channel, BASS_TAG_META);
        std::lock_guard lock(self->mutex_);
        self->texts_.emplace_back(meta != nullptr ? meta : "");
        self->channel_ = channel;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return texts_.size();
    }
    std::string last() const {
        std::lock_guard lock(mutex_);
        return texts_.empty() ? std::string() : texts_.back();
    }
    std::uint32_t lastChannel() const {
        std::lock_guard lock(mutex_);
        return channel_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
    std::uint32_t channel_ = 0;
};

} // namespace enginetest
