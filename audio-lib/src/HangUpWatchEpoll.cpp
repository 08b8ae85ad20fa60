#include "HangUpWatch.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>

namespace bass {

HangUpWatch::HangUpWatch() : descriptor_(::epoll_create1(EPOLL_CLOEXEC)) {}

HangUpWatch::~HangUpWatch() {
    if (descriptor_ != CURL_SOCKET_BAD) {
        ::close(descriptor_);
    }
}

bool HangUpWatch::watch(curl_socket_t socket) {
    if (descriptor_ == CURL_SOCKET_BAD || socket == CURL_SOCKET_BAD) {
        return false;
    }
    // One at a time: a connection that ended and is still open would keep the set readable.
    if (watched_ != socket && watched_ != CURL_SOCKET_BAD) {
        ::epoll_ctl(descriptor_, EPOLL_CTL_DEL, watched_, nullptr);
    }
    watched_ = socket;
    // The peer's end of writing or a reset, not data. A socket closed since it was added has left
    // the set by itself, and another may have its number now: it is added again each time.
    epoll_event hangUp{};
    hangUp.events = EPOLLRDHUP;
    hangUp.data.fd = socket;
    return ::epoll_ctl(descriptor_, EPOLL_CTL_ADD, socket, &hangUp) == 0 ||
           (errno == EEXIST && ::epoll_ctl(descriptor_, EPOLL_CTL_MOD, socket, &hangUp) == 0);
}

} // namespace bass
