// The station's addresses, built into each program with the host it plays from.
#include "Worker.h"

namespace playback {

const char *const urls[2] = {"http://" DIZOD_STREAM_HOST ":2012/listen.pls",
                             "http://" DIZOD_STREAM_HOST ":2014/listen.pls"};

} // namespace playback
