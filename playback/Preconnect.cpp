#include "Preconnect.h"

#include "Bass.h"

namespace playback {

void Preconnect(const char *url) {
    // A connection not opened costs only the round trip it would have saved.
    BASS_StreamPreconnectURL(url);
}

void DropPreconnects() {
    BASS_StreamDropPreconnects();
}

} // namespace playback
