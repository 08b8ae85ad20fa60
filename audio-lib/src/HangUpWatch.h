#pragma once

// libcurl's header brings each system's socket types.
#include <curl/curl.h>

namespace bass {

// Watches a stream's connection while its data is left in the socket between batches, so that a
// connection the server has closed or reset is replaced at once rather than at the next batch:
// its descriptor turns readable for curl_multi_poll when the peer hangs up, never for data.
// Linux watches with epoll (HangUpWatchEpoll.cpp); Winsock has no such watch without taking the
// socket's events from libcurl, so there the end is found at the next batch
// (HangUpWatchNone.cpp).
class HangUpWatch {
  public:
    HangUpWatch();
    ~HangUpWatch();
    HangUpWatch(const HangUpWatch &) = delete;
    HangUpWatch &operator=(const HangUpWatch &) = delete;

    // Watches `socket` until the next call; false when it cannot be watched.
    bool watch(curl_socket_t socket);
    // What curl_multi_poll waits on for reading.
    curl_socket_t descriptor() const { return descriptor_; }

  private:
    curl_socket_t descriptor_ = CURL_SOCKET_BAD;
    curl_socket_t watched_ = CURL_SOCKET_BAD;
};

} // namespace bass
