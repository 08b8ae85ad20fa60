/*
 * Checks how a stream title is taken out of ICY metadata and that nothing is reported when there
 * is none.
 */
#include "Bass.h"
#include "EngineLifetime.h"
#include "RecordingWindow.h"
#include "TitleField.h"
#include "TitleReport.h"
#include "Worker.h"

#include <gtest/gtest.h>

namespace {

TEST(ExtractTitle, TakesTheQuotedStreamTitle) {
    // The title ends at a quote followed by a semicolon, so "Rock; Live" and "Guns N' Roses" stay
    // whole. Without that pair it runs to the end, less a closing quote. An empty title is still a
    // title, unlike a missing field.
    const struct {
        const char *meta;
        std::optional<std::string> title;
    } cases[] = {
        {"StreamTitle='Artist - Song';StreamUrl='';", "Artist - Song"},
        {"StreamTitle='';", ""},
        {"StreamTitle='Rock; Live';", "Rock; Live"},
        {"StreamUrl='x';StreamTitle='Song';", "Song"},
        {"StreamTitle='Song'", "Song"},
        {"StreamTitle='Guns N' Roses - Patience';", "Guns N' Roses - Patience"},
        {"StreamTitle='Song", "Song"},
        {"StreamTitle='", ""},
        {"StreamTitle='A';StreamTitle='B';", "A"},
        {"StreamUrl='x';", std::nullopt},
        {"streamtitle='Song';", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(playback::ExtractTitle(c.meta), c.title) << c.meta;
}

TEST(DoMeta, SendsNothingWithoutMetadata) {
    RecordingWindow window;
    playback::win = &window;
    // Handle 0 is no stream, so neither call below finds metadata to report.
    playback::chan = 0;

    playback::DoMeta();
    playback::MetaSync(0, 0, 0, nullptr);

    EXPECT_TRUE(window.reports().empty());
}

} // namespace
