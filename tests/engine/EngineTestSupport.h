#pragma once

#include "Bass.h"
#include "Buffering.h"
#include "StationHeaders.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

using testsupport::waitUntil;

// The player's own rule for starting playback, on the engine's positions.
inline bool bufferedEnough(std::uint32_t chan) {
    const auto percent = playback::BufferedPercent(chan);
    return percent && playback::BufferedEnough(*percent);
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

// What the player does with a station's stream, checked step by step: the buffer fills past
// 75 per cent, the station's name is in the header list of the answer's kind (headerTag; the other
// list is null), the first title is in the META tag, a title change fires the META sync, the read
// position advances while playing, and a freed handle fails with BASS_ERROR_HANDLE.
inline void checkPlayerSession(std::uint32_t chan, std::uint32_t headerTag,
                               const std::string &statusLine,
                               const std::function<void(const std::string &)> &changeTitle) {
    using namespace std::chrono_literals;
    EXPECT_TRUE(waitUntil(15s, [&] { return bufferedEnough(chan); }));

    const auto lines = playback::TagLines(BASS_ChannelGetTags(chan, headerTag));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind(statusLine, 0), 0u) << lines.front();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "icy-name:Dizod Evod Erizud"), lines.end());
    const std::uint32_t otherTag = headerTag == BASS_TAG_ICY ? BASS_TAG_HTTP : BASS_TAG_ICY;
    EXPECT_EQ(BASS_ChannelGetTags(chan, otherTag), nullptr);

    ASSERT_TRUE(waitUntil(5s, [&] { return BASS_ChannelGetTags(chan, BASS_TAG_META) != nullptr; }));
    EXPECT_STREQ(BASS_ChannelGetTags(chan, BASS_TAG_META), "StreamTitle='Tone - First';");

    MetaRecorder recorder;
    ASSERT_NE(BASS_ChannelSetSync(chan, BASS_SYNC_META, 0, &MetaRecorder::proc, &recorder), 0u);
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));
    const std::uint64_t before = BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT);
    // A quote, a semicolon and UTF-8 inside the title.
    const std::string title = "Guns N' Roses - Patience; Live \xC3\xA9t\xC3\xA9";
    changeTitle(title);
    ASSERT_TRUE(waitUntil(15s, [&] { return recorder.count() > 0; }));
    EXPECT_EQ(recorder.last(), "StreamTitle='" + title + "';");
    EXPECT_EQ(recorder.lastChannel(), chan);
    EXPECT_TRUE(waitUntil(5s, [&] {
        return BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT) > before + 8000;
    }));

    EXPECT_TRUE(BASS_StreamFree(chan));
    EXPECT_FALSE(BASS_StreamFree(chan));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_StreamGetFilePosition(chan, BASS_FILEPOS_END), UINT64_MAX);
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
    EXPECT_EQ(BASS_ChannelGetTags(chan, BASS_TAG_META), nullptr);
    EXPECT_FALSE(BASS_ChannelPlay(chan, 0));
    EXPECT_EQ(BASS_ChannelSetSync(chan, BASS_SYNC_META, 0, &MetaRecorder::proc, &recorder), 0u);
}

} // namespace enginetest
