/*
 * Tells a playlist from other answers and pulls its entries out as text. detectPlaylist takes the
 * first of three tests that names a kind, and parsePlaylist picks the parser by that kind. Both
 * parsers walk the body through forEachLine, work on views into it and copy only the entries they
 * return. Relative entries come out as written, so resolving and checking them is left to the
 * caller.
 */
#include "net/Playlist.h"

#include "net/AsciiText.h"
#include "net/MediaType.h"
#include "net/ParseNumber.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>

namespace bass::net {

namespace {

// More entries than any station lists; a longer playlist is cut, not refused.
constexpr std::size_t maxEntries = 64;

constexpr std::string_view bom = "\xEF\xBB\xBF";

std::string_view skipBom(std::string_view s) {
    return s.starts_with(bom) ? s.substr(bom.size()) : s;
}

PlaylistKind kindOfContentType(std::string_view contentType) {
    if (isMediaType(contentType, {"audio/x-scpls", "audio/scpls", "application/pls+xml"})) {
        return PlaylistKind::Pls;
    }
    if (isMediaType(contentType, {"audio/x-mpegurl", "audio/mpegurl", "application/x-mpegurl",
                                  "application/vnd.apple.mpegurl"})) {
        return PlaylistKind::M3u;
    }
    return PlaylistKind::None;
}

PlaylistKind kindOfPath(std::string_view url) {
    url = url.substr(0, url.find_first_of("?#"));
    // Past the scheme the authority runs to the next slash; a dot in the host is no extension.
    if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
        const auto path = url.find('/', scheme + 3);
        url = path == std::string_view::npos ? std::string_view{} : url.substr(path);
    }
    // Without a slash find_last_of gives npos, and adding 1 wraps to 0, so the whole text is the
    // name.
    const auto name = url.substr(url.find_last_of('/') + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) {
        return PlaylistKind::None;
    }
    const auto ext = name.substr(dot + 1);
    if (equalsNoCase(ext, "pls")) {
        return PlaylistKind::Pls;
    }
    if (equalsNoCase(ext, "m3u") || equalsNoCase(ext, "m3u8")) {
        return PlaylistKind::M3u;
    }
    return PlaylistKind::None;
}

PlaylistKind kindOfContent(std::string_view firstBytes) {
    const auto text = trim(skipBom(firstBytes), " \t\r\n");
    if (startsWithNoCase(text, "[playlist]")) {
        return PlaylistKind::Pls;
    }
    if (text.starts_with("#EXTM3U")) {
        return PlaylistKind::M3u;
    }
    return PlaylistKind::None;
}

// Calls onLine with each line of text, without its end (\n, \r\n or \r).
template <typename OnLine> void forEachLine(std::string_view text, OnLine onLine) {
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        onLine(text.substr(0, end));
        if (end == std::string_view::npos) {
            break;
        }
        // Taken as two line ends, the \r\n in "a\r\nb" would give an empty line between a and b.
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        text.remove_prefix(end + (crlf ? 2 : 1));
    }
}

std::vector<std::string> parsePls(std::string_view body) {
    // Ordered by number, so File10, File2, File1 come out as 1, 2, 10. The limit is applied after
    // this sorting and keeps the lowest numbers, not the first lines. The values are views into
    // body, which outlives the map.
    std::map<std::uint32_t, std::string_view> entries;
    forEachLine(skipBom(body), [&entries](std::string_view line) {
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            return;
        }
        const auto key = trim(line.substr(0, eq));
        const auto value = trim(line.substr(eq + 1));
        // A key that passes has at least four characters, as substr(4) below requires; a bare
        // "File" leaves an empty number, which parseNumber refuses.
        if (!startsWithNoCase(key, "file") || value.empty()) {
            return;
        }
        // A key without a number in range is dropped.
        if (const auto n = parseNumber<std::uint32_t>(key.substr(4), 1, UINT32_MAX)) {
            // Of two entries with the same number the first stays, as try_emplace leaves an
            // existing one alone.
            entries.try_emplace(*n, value);
        }
    });
    std::vector<std::string> result;
    for (const auto &[n, value] : entries) {
        if (result.size() == maxEntries) {
            break;
        }
        result.emplace_back(value);
    }
    return result;
}

std::vector<std::string> parseM3u(std::string_view body) {
    std::vector<std::string> result;
    forEachLine(skipBom(body), [&result](std::string_view line) {
        line = trim(line);
        if (!line.empty() && line.front() != '#' && result.size() < maxEntries) {
            result.emplace_back(line);
        }
    });
    return result;
}

} // namespace

PlaylistKind detectPlaylist(std::string_view contentType, std::string_view url,
                            std::string_view firstBytes) {
    // The list is built before the loop starts, so all three tests run; their order only decides
    // which answer wins when they disagree.
    for (const auto kind :
         {kindOfContentType(contentType), kindOfPath(url), kindOfContent(firstBytes)}) {
        if (kind != PlaylistKind::None) {
            return kind;
        }
    }
    return PlaylistKind::None;
}

std::vector<std::string> parsePlaylist(PlaylistKind kind, std::string_view body) {
    switch (kind) {
    case PlaylistKind::Pls:
        return parsePls(body);
    case PlaylistKind::M3u:
        return parseM3u(body);
    case PlaylistKind::None:
        break;
    }
    return {};
}

} // namespace bass::net
