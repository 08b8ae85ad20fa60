#include "net/RequestAhead.h"

#include "net/AddressMemory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using bass::net::AddressMemory;
using bass::net::RequestAhead;
using Use = RequestAhead::Use;

constexpr const char *playlist = "http://radio.example/listen.pls";
constexpr const char *stream = "http://radio.example:8000/live";

TEST(RequestAhead, SendsAheadOnlyWhatThisPlaylistNamedWhenFollowingPlaylists) {
    struct Case {
        const char *name;
        bool withMemory;
        bool followsPlaylist;
        const char *rememberedFor; // the playlist `stream` was remembered for; null: none
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"remembered for this playlist", true, true, playlist, stream},
        {"nothing remembered", true, true, nullptr, std::nullopt},
        {"remembered for another playlist", true, true, "http://other.example/a.m3u", std::nullopt},
        {"playlists not followed", true, false, playlist, std::nullopt},
        {"no memory", false, true, playlist, std::nullopt},
    };
    for (const Case &c : cases) {
        AddressMemory memory;
        if (c.rememberedFor != nullptr) {
            memory.remember(c.rememberedFor, stream, "");
        }
        const RequestAhead ahead(c.withMemory ? &memory : nullptr, c.followsPlaylist, playlist, "");
        EXPECT_EQ(ahead.address(), c.expected) << c.name;
    }
}

TEST(RequestAhead, AnEntryTakesOnlyALiveRequestForItsOwnAddress) {
    struct Case {
        const char *entry;
        const char *ahead;
        bool aheadFailed;
        Use expected;
    };
    const Case cases[] = {
        {stream, stream, false, Use::Take},
        {stream, stream, true, Use::Close},
        {"http://radio.example:8000/other", stream, false, Use::Keep},
        // A failed request for another address is left for the entry it was meant for.
        {"http://radio.example:8000/other", stream, true, Use::Keep},
        // Addresses are compared as written: another spelling is another request.
        {"http://RADIO.example:8000/live", stream, false, Use::Keep},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RequestAhead::use(c.entry, c.ahead, c.aheadFailed), c.expected)
            << c.entry << " with " << c.ahead << (c.aheadFailed ? " (failed)" : "");
    }
}

// The entry that played is what the next stream of the same playlist asks for ahead; a stream
// that does not follow playlists leaves the memory as it was.
TEST(RequestAhead, AnEntryThatPlayedIsSentAheadNextTime) {
    AddressMemory memory;
    RequestAhead(&memory, false, playlist, "").started(stream);
    EXPECT_EQ(RequestAhead(&memory, true, playlist, "").address(), std::nullopt);

    RequestAhead(&memory, true, playlist, "").started(stream);
    EXPECT_EQ(RequestAhead(&memory, true, playlist, "").address(), stream);
    EXPECT_EQ(RequestAhead(&memory, true, "http://other.example/a.m3u", "").address(),
              std::nullopt);
}

} // namespace
