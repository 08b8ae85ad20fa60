/*
 * Watches nothing: descriptor_ stays CURL_SOCKET_BAD and watch() refuses every socket.
 */
#include "HangUpWatch.h"

namespace bass {

HangUpWatch::HangUpWatch() = default;

HangUpWatch::~HangUpWatch() = default;

bool HangUpWatch::watch(curl_socket_t) {
    return false;
}

} // namespace bass
