/*
 * Starts connections on POSIX without waiting and looks at their progress with zero-timeout polls.
 * A socket from startConnecting belongs to the caller, and the checks leave it open whatever they
 * find.
 */
#include "Sockets.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace bass {

curl_socket_t newSocket(int family, int type, int protocol) {
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

void closeSocket(curl_socket_t socket) {
    ::close(socket);
}

curl_socket_t startConnecting(int family, int type, int protocol, const sockaddr *address,
                              socklen_t length) {
    const curl_socket_t socket = newSocket(family, type, protocol);
    if (socket == CURL_SOCKET_BAD) {
        return socket;
    }
    // O_NONBLOCK goes on before connect(), which would otherwise wait for the peer; EINPROGRESS
    // then means the attempt is still running.
    const bool started = ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK) == 0 &&
                         (::connect(socket, address, length) == 0 || errno == EINPROGRESS);
    if (!started) {
        closeSocket(socket);
        return CURL_SOCKET_BAD;
    }
    return socket;
}

bool connectedWithoutError(curl_socket_t socket) {
    pollfd ready{socket, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    // A refused connection can turn writable too, so SO_ERROR must also read 0.
    return ::poll(&ready, 1, 0) == 1 && (ready.revents & POLLOUT) != 0 &&
           ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

bool readyForRequest(curl_socket_t socket) {
    if (!connectedWithoutError(socket)) {
        return false;
    }
    pollfd ready{socket, POLLIN, 0};
    // Data, end of stream or an error makes poll return 1, and its own failure -1; both mean
    // unfit.
    return ::poll(&ready, 1, 0) == 0;
}

} // namespace bass
