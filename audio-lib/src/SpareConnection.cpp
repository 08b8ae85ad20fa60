#include "SpareConnection.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace bass {

SpareConnection::~SpareConnection() {
    drop();
}

void SpareConnection::drop() {
    if (spare_ != CURL_SOCKET_BAD) {
        close(spare_);
        spare_ = CURL_SOCKET_BAD;
    }
}

curl_socket_t SpareConnection::openSocket(void *self, curlsocktype purpose,
                                          curl_sockaddr *address) {
    if (purpose != CURLSOCKTYPE_IPCXN) {
        return socket(address->family, address->socktype, address->protocol);
    }
    return static_cast<SpareConnection *>(self)->open(*address);
}

int SpareConnection::socketOptions(void *self, curl_socket_t socket, curlsocktype) {
    return socket == static_cast<SpareConnection *>(self)->handedOver_
               ? CURL_SOCKOPT_ALREADY_CONNECTED
               : CURL_SOCKOPT_OK;
}

curl_socket_t SpareConnection::open(const curl_sockaddr &address) {
    if (const curl_socket_t spare = takeFor(address); spare != CURL_SOCKET_BAD) {
        handedOver_ = spare;
        return spare;
    }
    const curl_socket_t socket = ::socket(address.family, address.socktype, address.protocol);
    if (opened_ || socket == CURL_SOCKET_BAD || address.addrlen > sizeof address_) {
        return socket;
    }
    opened_ = true;
    spare_ =
        ::socket(address.family, address.socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.protocol);
    if (spare_ == CURL_SOCKET_BAD) {
        return socket;
    }
    if (connect(spare_, &address.addr, address.addrlen) != 0 && errno != EINPROGRESS) {
        close(spare_);
        spare_ = CURL_SOCKET_BAD;
        return socket;
    }
    std::memcpy(&address_, &address.addr, address.addrlen);
    length_ = address.addrlen;
    return socket;
}

curl_socket_t SpareConnection::takeFor(const curl_sockaddr &address) {
    if (spare_ == CURL_SOCKET_BAD || address.addrlen != length_ ||
        std::memcmp(&address_, &address.addr, length_) != 0) {
        return CURL_SOCKET_BAD;
    }
    // Established and without error; one still connecting or refused is closed, and libcurl
    // connects as usual.
    pollfd ready{spare_, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    const bool connected = poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0 &&
                           getsockopt(spare_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                           error == 0;
    const curl_socket_t spare = spare_;
    spare_ = CURL_SOCKET_BAD;
    if (!connected) {
        close(spare);
        return CURL_SOCKET_BAD;
    }
    return spare;
}

} // namespace bass
