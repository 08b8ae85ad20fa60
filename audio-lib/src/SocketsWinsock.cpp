/*
 * Starts connections on Winsock without waiting and looks at them with WSAPoll at a zero timeout.
 * Errors come from WSAGetLastError, not errno, and sockets need closesocket. The caller owns what
 * startConnecting returns.
 */
#include "Sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace bass {

curl_socket_t newSocket(int family, int type, int protocol) {
    return ::socket(family, type, protocol);
}

void closeSocket(curl_socket_t socket) {
    ::closesocket(socket);
}

curl_socket_t startConnecting(int family, int type, int protocol, const sockaddr *address,
                              socklen_t length) {
    const curl_socket_t socket = newSocket(family, type, protocol);
    if (socket == CURL_SOCKET_BAD) {
        return socket;
    }
    // Non-zero turns blocking off; done before connect(), which then returns at once with
    // WSAEWOULDBLOCK while the attempt runs.
    u_long nonBlocking = 1;
    const bool started =
        ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0 &&
        (::connect(socket, address, length) == 0 || ::WSAGetLastError() == WSAEWOULDBLOCK);
    if (!started) {
        closeSocket(socket);
        return CURL_SOCKET_BAD;
    }
    return socket;
}

bool connectedWithoutError(curl_socket_t socket) {
    WSAPOLLFD ready{socket, POLLOUT, 0};
    int error = 0;
    int size = sizeof error;
    // While still connecting, WSAPoll returns 0 and the answer is false; once writable, SO_ERROR
    // must be 0 as well.
    return ::WSAPoll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0 &&
           ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &size) ==
               0 &&
           error == 0;
}

bool readyForRequest(curl_socket_t socket) {
    if (!connectedWithoutError(socket)) {
        return false;
    }
    WSAPOLLFD ready{socket, POLLRDNORM, 0};
    // Hang-ups and errors are reported without being asked for, so they also make this non-zero.
    return ::WSAPoll(&ready, 1, 0) == 0;
}

} // namespace bass
