/*
 * Supplies libcurl's sockets and keeps a second connection to the same address at hand. open()
 * tries the spare, then a warm connection, then a new socket. handedOver_ carries a connected
 * socket from open() to socketOptions(), which tells libcurl not to connect it again.
 */
#include "SpareConnection.h"

#include "WarmConnections.h"

#include <utility>

namespace bass {

SpareConnection::~SpareConnection() {
    drop();
}

void SpareConnection::drop() {
    if (spare_ != CURL_SOCKET_BAD) {
        closeSocket(spare_);
        spare_ = CURL_SOCKET_BAD;
    }
}

curl_socket_t SpareConnection::openSocket(void *self, curlsocktype purpose,
                                          curl_sockaddr *address) {
    if (purpose != CURLSOCKTYPE_IPCXN) {
        return newSocket(address->family, address->socktype, address->protocol);
    }
    return static_cast<SpareConnection *>(self)->open(*address);
}

int SpareConnection::socketOptions(void *self, curl_socket_t socket, curlsocktype) {
    // The exchange clears the mark on each call, so it serves once: with 7 handed over, the first
    // call for 7 answers already connected, a second plain OK.
    return socket ==
                   std::exchange(static_cast<SpareConnection *>(self)->handedOver_, CURL_SOCKET_BAD)
               ? CURL_SOCKOPT_ALREADY_CONNECTED
               : CURL_SOCKOPT_OK;
}

curl_socket_t SpareConnection::open(const curl_sockaddr &address) {
    if (const curl_socket_t spare = takeFor(address); spare != CURL_SOCKET_BAD) {
        handedOver_ = spare;
        return spare;
    }
    // A connection opened before the create, else a new one; the first gets the spare beside it
    // either way.
    curl_socket_t socket =
        warm_ != nullptr ? warm_->take(&address.addr, address.addrlen) : CURL_SOCKET_BAD;
    if (socket != CURL_SOCKET_BAD) {
        handedOver_ = socket;
    } else {
        socket = newSocket(address.family, address.socktype, address.protocol);
    }
    // keep() comes last because it overwrites the address that takeFor() matches spare_ against.
    if (!makesSpare_ || opened_ || socket == CURL_SOCKET_BAD ||
        !peer_.keep(&address.addr, address.addrlen)) {
        return socket;
    }
    // Set even if startConnecting fails; spare_ is then CURL_SOCKET_BAD and takeFor() finds
    // nothing.
    opened_ = true;
    spare_ = startConnecting(address.family, address.socktype, address.protocol, &address.addr,
                             address.addrlen);
    return socket;
}

curl_socket_t SpareConnection::takeFor(const curl_sockaddr &address) {
    if (spare_ == CURL_SOCKET_BAD || !peer_.is(&address.addr, address.addrlen)) {
        return CURL_SOCKET_BAD;
    }
    // Established and without error; one still connecting or refused is closed, and libcurl
    // connects as usual.
    const bool connected = connectedWithoutError(spare_);
    // spare_ is emptied before either outcome, so drop() cannot close a socket already given away
    // or closed here.
    const curl_socket_t spare = spare_;
    spare_ = CURL_SOCKET_BAD;
    if (!connected) {
        closeSocket(spare);
        return CURL_SOCKET_BAD;
    }
    return spare;
}

} // namespace bass
