#pragma once

// The few socket calls the engine makes itself, beside libcurl's, on POSIX and on Winsock alike.
#include <curl/curl.h>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace bass {

// A connection made ahead is handed to libcurl through its socket callbacks as already
// connected. Debian's libcurl 7.88 still calls connect() on it, which Linux answers with success
// once a non-blocking connection has completed; Winsock would answer WSAEISCONN, so the Windows
// build's libcurl carries upstream's fix, which leaves such a socket alone
// (scripts/windows/curl-already-connected.patch).

inline curl_socket_t newSocket(int family, int type, int protocol) {
#ifdef _WIN32
    return ::socket(family, type, protocol);
#else
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
#endif
}

inline void closeSocket(curl_socket_t socket) {
#ifdef _WIN32
    ::closesocket(socket);
#else
    ::close(socket);
#endif
}

// A socket whose connection has started without waiting for it; CURL_SOCKET_BAD when it cannot
// be made or the connection has failed already.
inline curl_socket_t startConnecting(int family, int type, int protocol, const sockaddr *address,
                                     socklen_t length) {
    const curl_socket_t socket = newSocket(family, type, protocol);
    if (socket == CURL_SOCKET_BAD) {
        return socket;
    }
#ifdef _WIN32
    u_long nonBlocking = 1;
    const bool started =
        ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 &&
        (::connect(socket, address, length) == 0 || ::WSAGetLastError() == WSAEWOULDBLOCK);
#else
    const bool started = ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK) == 0 &&
                         (::connect(socket, address, length) == 0 || errno == EINPROGRESS);
#endif
    if (!started) {
        closeSocket(socket);
        return CURL_SOCKET_BAD;
    }
    return socket;
}

// True once a connection started by startConnecting is established without error; never waits.
inline bool connectedWithoutError(curl_socket_t socket) {
    int error = 0;
#ifdef _WIN32
    WSAPOLLFD ready{socket, POLLOUT, 0};
    const bool writable = ::WSAPoll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
    int size = sizeof error;
    char *errorBytes = reinterpret_cast<char *>(&error);
#else
    pollfd ready{socket, POLLOUT, 0};
    const bool writable = ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0;
    socklen_t size = sizeof error;
    int *errorBytes = &error;
#endif
    return writable && ::getsockopt(socket, SOL_SOCKET, SO_ERROR, errorBytes, &size) == 0 &&
           error == 0;
}

// True for a connection that is established and may carry a request: without error, and with
// nothing to read, since a server sends nothing before a request but the end of a connection it
// has closed (or an answer that it is giving up).
inline bool readyForRequest(curl_socket_t socket) {
    if (!connectedWithoutError(socket)) {
        return false;
    }
#ifdef _WIN32
    WSAPOLLFD ready{socket, POLLRDNORM, 0};
    return ::WSAPoll(&ready, 1, 0) == 0;
#else
    pollfd ready{socket, POLLIN, 0};
    return ::poll(&ready, 1, 0) == 0;
#endif
}

} // namespace bass
