#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace playback {

// The title in a metadata text: after the first "StreamTitle='" up to the first "';" after it;
// without one, up to the text's last "'" when that lies after the start, else to the end.
// Nothing when there is no StreamTitle field.
std::optional<std::string> ExtractTitle(std::string_view meta);

} // namespace playback
