/*
 * Splits the input into a content type, an address and a body, then parses the body both as Pls
 * and as M3u, whatever kind the detection reports, and aborts when an entry breaks a rule checked
 * here.
 */
#include "FuzzTarget.h"

#include "net/Playlist.h"

#include <cstdlib>
#include <string_view>

using bass::net::PlaylistKind;

namespace {

std::string_view takeLine(std::string_view &input) {
    const auto end = input.find('\n');
    // Without a newline, end is npos: the line is the whole rest and input becomes empty, so the
    // fields after it are empty too.
    const auto line = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    return line;
}

void checkEntries(PlaylistKind kind, std::string_view body) {
    const auto entries = bass::net::parsePlaylist(kind, body);
    if (entries.size() > 64) {
        std::abort();
    }
    for (const auto &entry : entries) {
        if (entry.empty() || entry.find_first_of("\r\n") != std::string::npos ||
            entry.front() == ' ' || entry.back() == '\t' ||
            (kind == PlaylistKind::M3u && entry.front() == '#')) {
            std::abort();
        }
    }
}

} // namespace

// Input: a content type line, an address line, then the body.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto contentType = takeLine(input);
    const auto url = takeLine(input);
    static_cast<void>(bass::net::detectPlaylist(contentType, url, input));
    checkEntries(PlaylistKind::Pls, input);
    checkEntries(PlaylistKind::M3u, input);
    return 0;
}
