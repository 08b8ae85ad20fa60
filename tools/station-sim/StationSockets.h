// The station's socket calls on POSIX and on Winsock alike: the simulator also runs inside the
// Windows tests, under Wine.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

namespace stationsim {

#ifdef _WIN32
using SocketId = SOCKET;
inline constexpr SocketId noSocket = INVALID_SOCKET;
using PollEntry = WSAPOLLFD;
inline constexpr int sendFlags = 0;
inline constexpr int shutWrite = SD_SEND;

inline int pollSockets(PollEntry *entries, unsigned count, int timeoutMs) {
    return ::WSAPoll(entries, count, timeoutMs);
}
inline void closeSocket(SocketId socket) {
    ::closesocket(socket);
}
// A socket that never blocks; noSocket when it cannot be made.
inline SocketId nonBlocking(SocketId socket) {
    u_long on = 1;
    if (socket != noSocket && ::ioctlsocket(socket, FIONBIO, &on) != 0) {
        closeSocket(socket);
        return noSocket;
    }
    return socket;
}
inline SocketId newSocket(int type) {
    // Winsock is started once for the process, whoever comes first; the engine's libcurl does
    // the same.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started ? ::socket(AF_INET, type, 0) : noSocket;
}
inline SocketId acceptClient(SocketId listening) {
    return nonBlocking(::accept(listening, nullptr, nullptr));
}
// True when the last call failed only for now.
inline bool tryAgain() {
    const int error = ::WSAGetLastError();
    return error == WSAEWOULDBLOCK || error == WSAEINTR;
}
inline std::string lastErrorText() {
    return "Winsock error " + std::to_string(::WSAGetLastError());
}
#else
using SocketId = int;
inline constexpr SocketId noSocket = -1;
using PollEntry = pollfd;
inline constexpr int sendFlags = MSG_NOSIGNAL;
inline constexpr int shutWrite = SHUT_WR;

inline int pollSockets(PollEntry *entries, unsigned count, int timeoutMs) {
    return ::poll(entries, count, timeoutMs);
}
inline void closeSocket(SocketId socket) {
    ::close(socket);
}
inline SocketId nonBlocking(SocketId socket) {
    if (socket != noSocket &&
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK) != 0) {
        closeSocket(socket);
        return noSocket;
    }
    return socket;
}
inline SocketId newSocket(int type) {
    return ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
}
inline SocketId acceptClient(SocketId listening) {
    return ::accept4(listening, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}
inline bool tryAgain() {
    return errno == EAGAIN || errno == EINTR;
}
inline std::string lastErrorText() {
    return std::strerror(errno);
}
#endif

} // namespace stationsim
