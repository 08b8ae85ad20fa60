#pragma once

namespace playback {

// The listener may soon ask for url: the engine opens, in the background, the connections its
// stream would make first, so that the requests go out the moment it is asked for. Returns at
// once.
void Preconnect(const char *url);
// Nothing is about to be asked for (the window is out of sight): those connections are closed.
void DropPreconnects();

} // namespace playback
