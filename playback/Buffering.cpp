#include "Buffering.h"

#include "Bass.h"

namespace playback {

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

} // namespace playback
