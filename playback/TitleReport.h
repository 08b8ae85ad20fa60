#pragma once

#include <cstdint>

namespace playback {

// Reports the title of the stream in chan, if it has one.
void DoMeta();

// The engine's callback for new metadata; works on chan, whatever it is called for.
void MetaSync(std::uint32_t handle, std::uint32_t channel, std::uint32_t data, void *user);

} // namespace playback
