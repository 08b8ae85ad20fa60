#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace playback {

// The title in a metadata text: after the first "StreamTitle='" up to the first "';" after it;
// without one, up to the text's last "'" when that lies after the start, else to the end.
// Nothing when there is no StreamTitle field.
std::optional<std::string> ExtractTitle(std::string_view meta);

// Reports the title of the stream in chan, if it has one.
void DoMeta();

// The engine's callback for new metadata; works on chan, whatever it is called for.
void MetaSync(std::uint32_t handle, std::uint32_t channel, std::uint32_t data, void *user);

} // namespace playback
