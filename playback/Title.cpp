/*
 * Cuts the song title out of the stream's metadata and sends it to the window, on a direct call or
 * from the engine's callback.
 */
#include "Title.h"

#include "Bass.h"
#include "Info.h"
#include "Worker.h"

namespace playback {

std::optional<std::string> ExtractTitle(std::string_view meta) {
    constexpr std::string_view field = "StreamTitle='";
    const auto found = meta.find(field);
    if (found == std::string_view::npos)
        return std::nullopt;
    const auto start = found + field.size();
    // Searching for the quote together with its semicolon keeps an apostrophe inside a title, as
    // in Don't, from ending it.
    auto end = meta.find("';", start);
    if (end == std::string_view::npos) {
        // The last field may come without its ';'.
        end = meta.rfind('\'');
        if (end == std::string_view::npos || end < start)
            end = meta.size();
    }
    return std::string(meta.substr(start, end - start));
}

void DoMeta() {
    const char *meta = BASS_ChannelGetTags(chan, BASS_TAG_META);
    if (meta == nullptr)
        return;
    const auto title = ExtractTitle(meta);
    // An empty title is still sent; only a missing field stops here.
    if (!title)
        return;
    Send(INFO_TITLE, reinterpret_cast<std::intptr_t>(title->c_str()));
}

void MetaSync(std::uint32_t, std::uint32_t, std::uint32_t, void *) {
    DoMeta();
}

} // namespace playback
