/*
 * Checks which addresses may be opened as a stream and how playlist entries become such addresses.
 * resolveEntry() joins an entry to the address of its playlist and returns nothing unless the
 * outcome is HTTP or HTTPS with a host; isStreamAddress() tests one address by itself.
 */
#include "net/UrlCheck.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using bass::net::isStreamAddress;
using bass::net::resolveEntry;
using namespace std::string_view_literals;

TEST(UrlCheck, ResolvesEntriesAgainstThePlaylistAddress) {
    struct Case {
        std::string_view base, entry;
        std::optional<std::string> expected;
    };
    // An empty optional, so refused cases expect no address at all rather than an empty string.
    const std::optional<std::string> refused;
    // The base must be a stream address too, even when the entry is absolute and would not need
    // it. For "../up" the file name listen.pls goes first, then the directory a, which leaves
    // /dir/up. An entry starting with // takes only the scheme from the base.
    const Case cases[] = {
        {"http://h:2012/listen.pls", "http://s.example:8000/live", "http://s.example:8000/live"},
        {"http://h:2012/listen.pls", "https://s.example/live", "https://s.example/live"},
        {"http://h:2012/dir/listen.pls", "live.mp3", "http://h:2012/dir/live.mp3"},
        {"http://h/dir/listen.pls", "/root?x=1", "http://h/root?x=1"},
        {"http://h/dir/a/listen.pls", "../up", "http://h/dir/up"},
        {"https://h/a/b.m3u", "//other.example:8000/x", "https://other.example:8000/x"},
        {"HTTP://h/list.m3u", "HTTPS://other.example/X", "https://other.example/X"},
        {"http://[::1]:8000/list.m3u", "live", "http://[::1]:8000/live"},
        {"http://h/a", "file:///etc/passwd", refused},
        {"http://h/a", "ftp://h/x", refused},
        {"http://h/a", "javascript:alert(1)", refused},
        {"http://h/a", "data:audio/mpeg;base64,AAAA", refused},
        {"http://h/a", "gopher://h/", refused},
        {"http://h/a", "mailto:x@y", refused},
        {"http://h/a", "C:\\music\\x.mp3", refused},
        {"http://h/a", "http://", refused},
        {"http://h/a", "http://:80/x", refused},
        {"http://h/a", "https://?x", refused},
        {"http://h/a", "http://bad host/", refused},
        // A relative entry must not take over a base that is no stream address.
        {"ftp://h/list.m3u", "stream", refused},
        {"file:///tmp/list.pls", "x", refused},
        {"ftp://h/list.m3u", "http://s/live", refused},
        {"h/list.pls", "live", refused},
        // A NUL would hide the rest of the entry from the check.
        {"http://h/a", "http://good/\0@evil"sv, refused},
        {"http://h/\0x"sv, "live", refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + std::string(c.entry));
        EXPECT_EQ(resolveEntry(c.base, c.entry), c.expected);
    }
}

TEST(UrlCheck, AcceptsOnlyHttpAddressesWithAHost) {
    struct Case {
        std::string_view url;
        bool expected;
    };
    // Port 99999 is refused because a port ends at 65535. The sv suffix on the last case matters:
    // without it the view would end before the NUL and hold an acceptable address.
    const Case cases[] = {
        {"http://stream.example:2012/listen.pls", true},
        {"HTTPS://stream.example/live", true},
        {"http://127.0.0.1:8000/", true},
        {"ftp://stream.example/live", false},
        {"file:///etc/passwd", false},
        {"stream.example/live", false},
        {"/live", false},
        {"http://", false},
        {"http://:80/", false},
        {"http://h:99999/", false},
        {"", false},
        {"http://h/\0"sv, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.url));
        EXPECT_EQ(isStreamAddress(c.url), c.expected);
    }
}

} // namespace
