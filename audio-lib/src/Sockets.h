#pragma once

// The few socket calls the engine makes itself, beside libcurl's, on POSIX (SocketsPosix.cpp)
// and on Winsock (SocketsWinsock.cpp) alike. libcurl's header brings each system's socket types.
#include <curl/curl.h>

namespace bass {

// A connection made ahead is handed to libcurl through its socket callbacks as already
// connected. Debian's libcurl 7.88 still calls connect() on it, which Linux answers with success
// once a non-blocking connection has completed; Winsock would answer WSAEISCONN, so the Windows
// build's libcurl carries upstream's fix, which leaves such a socket alone
// (scripts/windows/curl-already-connected.patch).

// A socket as libcurl would open it (not inherited by child processes where the system allows).
curl_socket_t newSocket(int family, int type, int protocol);
void closeSocket(curl_socket_t socket);

// A socket whose connection has started without waiting for it; CURL_SOCKET_BAD when it cannot
// be made or the connection has failed already.
curl_socket_t startConnecting(int family, int type, int protocol, const sockaddr *address,
                              socklen_t length);

// True once a connection started by startConnecting is established without error; never waits.
bool connectedWithoutError(curl_socket_t socket);

// True for a connection that is established and may carry a request: without error, and with
// nothing to read, since a server sends nothing before a request but the end of a connection it
// has closed (or an answer that it is giving up).
bool readyForRequest(curl_socket_t socket);

} // namespace bass
