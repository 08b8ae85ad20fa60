/*
 * Fetches the metadata of the stream in chan and sends its title to the window.
 */
#include "TitleReport.h"

#include "Bass.h"
#include "Info.h"
#include "TitleField.h"
#include "Worker.h"

namespace playback {

void DoMeta() {
    const char *meta = BASS_ChannelGetTags(chan, BASS_TAG_META);
    if (meta == nullptr)
        return;
    const auto title = ExtractTitle(meta);
    if (!title)
        return;
    // title owns the text and outlives the call, which returns after the window has handled it.
    Send(INFO_TITLE, reinterpret_cast<std::intptr_t>(title->c_str()));
}

void MetaSync(std::uint32_t, std::uint32_t, std::uint32_t, void *) {
    DoMeta();
}

} // namespace playback
