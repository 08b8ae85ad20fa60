/*
 * Checks how a playlist is recognised and how its entries are read. detectPlaylist() weighs the
 * content type, the address and the first bytes, and the kind it returns is what parsePlaylist()
 * needs to choose its way of reading. The entries come back as written, apart from blanks around
 * them: relative ones are not resolved here.
 */
#include "net/Playlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bass::net::detectPlaylist;
using bass::net::parsePlaylist;
using bass::net::PlaylistKind;
using namespace std::string_view_literals;

TEST(Playlist, DetectsByContentTypeThenPathThenFirstBytes) {
    struct Case {
        std::string_view contentType, url, firstBytes;
        PlaylistKind expected;
    };
    // An empty string stands for a signal that is not there. Types match in any case and without
    // their parameters. An ending counts only in the path, so .pls as part of the host, the query
    // or the fragment says nothing. An audio type such as audio/mpeg names no kind and leaves the
    // choice to the next signal, which is why it can still end in M3u.
    const Case cases[] = {
        {"audio/x-scpls", "", "", PlaylistKind::Pls},
        {"Audio/SCPLS ; charset=ISO-8859-1", "", "", PlaylistKind::Pls},
        {"application/pls+xml", "", "", PlaylistKind::Pls},
        {"audio/x-mpegurl", "", "", PlaylistKind::M3u},
        {"audio/mpegurl", "", "", PlaylistKind::M3u},
        {"application/x-mpegURL", "", "", PlaylistKind::M3u},
        {"application/vnd.apple.mpegurl;charset=utf-8", "", "", PlaylistKind::M3u},
        {"audio/mpeg", "", "", PlaylistKind::None},
        {"text/plain", "http://h:2012/listen.pls", "", PlaylistKind::Pls},
        {"", "http://h/a/B.M3U8?x=1#y", "", PlaylistKind::M3u},
        {"", "http://h/list.m3u", "", PlaylistKind::M3u},
        {"", "/relative/listen.PLS", "", PlaylistKind::Pls},
        {"", "http://h/stream?format=.pls", "", PlaylistKind::None},
        {"", "http://h/stream#.m3u", "", PlaylistKind::None},
        {"", "http://radio.pls", "", PlaylistKind::None},
        {"", "http://radio.m3u:8000/live", "", PlaylistKind::None},
        {"", "http://h/stream.mp3", "", PlaylistKind::None},
        {"", "", "[playlist]\nFile1=http://a/\n", PlaylistKind::Pls},
        {"", "", "\xEF\xBB\xBF \r\n\t[PlayList]\r\n", PlaylistKind::Pls},
        {"", "", "#EXTM3U\n#EXTINF:-1,x\n", PlaylistKind::M3u},
        {"", "", "\xEF\xBB\xBF#EXTM3U", PlaylistKind::M3u},
        {"", "", "ID3\x04\x00", PlaylistKind::None},
        {"", "", "\xFF\xFB\x90\x64", PlaylistKind::None},
        {"", "", "", PlaylistKind::None},
        // The first signal that names a kind wins, even when a later one disagrees.
        {"audio/x-mpegurl", "http://h/a.pls", "[playlist]", PlaylistKind::M3u},
        {"audio/aac", "http://h/a.pls", "#EXTM3U", PlaylistKind::Pls},
        {"audio/mpeg", "http://h/live", "#EXTM3U", PlaylistKind::M3u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.contentType) + " | " + std::string(c.url) + " | " +
                     std::string(c.firstBytes));
        EXPECT_EQ(detectPlaylist(c.contentType, c.url, c.firstBytes), c.expected);
    }
}

TEST(Playlist, ParsesEntries) {
    using Entries = std::vector<std::string>;
    struct Case {
        const char *name;
        PlaylistKind kind;
        std::string_view body;
        Entries expected;
    };
    // PLS entries are keyed by number: File01 and File1 are both 1, and the first one read stays.
    // Numbers run from 1 to 4294967295, so 0 and 4294967296 are dropped rather than wrapped, and a
    // sign, blank or letter in the number drops the line. A bare CR ends a line as well. For M3U
    // each line that is neither blank nor begins with # is an entry, so the kind passed in matters
    // more than what the body looks like. The sv suffix on the last body keeps its NULs.
    const Case cases[] = {
        {"PLS ordered by number, not by text or position",
         PlaylistKind::Pls,
         "[playlist]\nFile10=http://c/\nFile2=http://b/\nFile1=http://a/\nNumberOfEntries=3\n",
         {"http://a/", "http://b/", "http://c/"}},
        {"PLS with CRLF, bare CR, mixed case keys and blanks",
         PlaylistKind::Pls,
         "\xEF\xBB\xBF[playlist]\r\nfile1 = http://a/ \r\nFILE2=\thttp://b/\rTitle1=A\r\n"
         "Length1=-1\r\nVersion=2",
         {"http://a/", "http://b/"}},
        {"PLS duplicate numbers keep the first",
         PlaylistKind::Pls,
         "File1=http://first/\nFile01=http://second/\nFile1=http://third/\n",
         {"http://first/"}},
        {"PLS junk keys, empty values and out of range numbers",
         PlaylistKind::Pls,
         "File0=http://zero/\nFile=http://none/\nFile-1=http://neg/\nFile+2=http://plus/\n"
         "File1x=http://suffix/\nFileA=http://alpha/\nFile3=\nFile 4=http://gap/\n"
         "File4294967296=http://over/\nFile99999999999999999999=http://over2/\n"
         "File4294967295=http://max/\nFile5 http://noeq/\n=\n\n",
         {"http://max/"}},
        {"M3U with BOM, comments, blank lines and no final line end",
         PlaylistKind::M3u,
         "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:-1,Station\r\nhttp://a/live\r\n\r\n  \t\n"
         "  http://b/live  \n#http://commented/\r../relative.mp3",
         {"http://a/live", "http://b/live", "../relative.mp3"}},
        {"M3U kind on a PLS body takes its lines",
         PlaylistKind::M3u,
         "[playlist]\nFile1=x\n",
         {"[playlist]", "File1=x"}},
        {"no kind, no entries", PlaylistKind::None, "File1=http://a/\nhttp://b/\n", {}},
        {"binary junk", PlaylistKind::Pls, "\0\xFF=\x01\nFile1\0=x"sv, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parsePlaylist(c.kind, c.body), c.expected);
    }
}

TEST(Playlist, KeepsOnlyTheFirst64Entries) {
    std::string pls = "[playlist]\n";
    std::string m3u;
    // The PLS lists File100 first and File1 last, while the M3U counts upwards, since 101 - n is 1
    // when n is 100.
    for (int n = 100; n >= 1; --n) {
        pls += "File" + std::to_string(n) + "=http://h/" + std::to_string(n) + "\n";
        m3u += "http://h/" + std::to_string(101 - n) + "\n";
    }
    std::vector<std::string> first64;
    for (int n = 1; n <= 64; ++n) {
        first64.push_back("http://h/" + std::to_string(n));
    }
    // For PLS the first 64 are the lowest numbers, not the first lines. Here they stand in the
    // last 64 lines, so a limit applied while reading would keep File100 to File37 instead. The
    // numbers must be sorted before the list is cut.
    EXPECT_EQ(parsePlaylist(PlaylistKind::Pls, pls), first64);
    EXPECT_EQ(parsePlaylist(PlaylistKind::M3u, m3u), first64);
}

} // namespace
