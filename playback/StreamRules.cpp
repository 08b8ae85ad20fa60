#include "StreamRules.h"

#include "Bass.h"

#include <cstring>

namespace playback {

namespace {

// An empty text makes the engine use the environment's proxy settings; it stays for the whole run
// because the engine is handed its address.
char Proxy[100] = {};

} // namespace

void SetNetworkOptions() {
    BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 1);
    BASS_SetConfig(BASS_CONFIG_NET_PREBUF, 0);
    BASS_SetConfigPtr(BASS_CONFIG_NET_PROXY, Proxy);
}

std::optional<std::uint32_t> BufferedPercent(std::uint32_t chan) {
    const auto Len = static_cast<std::uint32_t>(BASS_StreamGetFilePosition(chan, BASS_FILEPOS_END));
    // All ones is the failure marker; 0 would leave no share to compute.
    if (Len == DW_ERROR || Len == 0)
        return std::nullopt;
    const auto current =
        static_cast<std::int64_t>(BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT));
    const auto download =
        static_cast<std::int64_t>(BASS_StreamGetFilePosition(chan, BASS_FILEPOS_DOWNLOAD));
    return static_cast<std::uint32_t>((download - current) * 100 / std::int64_t{Len});
}

std::vector<std::string_view> TagLines(const char *list) {
    std::vector<std::string_view> lines;
    for (const char *line = list; line != nullptr && *line != '\0'; line += lines.back().size() + 1)
        lines.emplace_back(line, std::strlen(line));
    return lines;
}

} // namespace playback
