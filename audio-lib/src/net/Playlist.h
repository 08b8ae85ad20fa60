#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bass::net {

enum class PlaylistKind { None, Pls, M3u };

// Recognises a playlist answer by its content type, by the address's path extension (.pls, .m3u,
// .m3u8; query and fragment ignored) or by its first bytes ("[playlist]", "#EXTM3U"), in that
// order.
PlaylistKind detectPlaylist(std::string_view contentType, std::string_view url,
                            std::string_view firstBytes);

// The entries in playlist order, trimmed, unchecked: PLS FileN= entries by ascending N, M3U lines
// that are neither empty nor comments. The caller bounds the body's size.
std::vector<std::string> parsePlaylist(PlaylistKind kind, std::string_view body);

} // namespace bass::net
