#pragma once

#include "PeerAddress.h"
#include "Sockets.h"

namespace bass {

class WarmConnections;

// A second TCP connection to the server a playlist comes from, opened beside the playlist's own.
// Stations list streams on the server that serves their playlists, so the stream's request can go
// out on it the moment the playlist is read, instead of after a handshake of its own: a round
// trip saved on a real link. It is handed over only to a connection to the same address, once
// established; unused, it is closed. A connection opened before the create (WarmConnections.h) to
// the address libcurl asks for is handed over first, for any transfer.
class SpareConnection {
  public:
    // `warm` may be null; without `makesSpare` no spare is opened.
    SpareConnection(WarmConnections *warm, bool makesSpare)
        : warm_(warm), makesSpare_(makesSpare) {}
    ~SpareConnection();
    SpareConnection(const SpareConnection &) = delete;
    SpareConnection &operator=(const SpareConnection &) = delete;

    // libcurl's socket callbacks, with this object as their data. The first socket libcurl opens
    // gets the spare beside it; a later one to the same address is the spare.
    static curl_socket_t openSocket(void *self, curlsocktype purpose, curl_sockaddr *address);
    static int socketOptions(void *self, curl_socket_t socket, curlsocktype purpose);
    // Closes the spare unless it was handed over: the stream has a connection of its own.
    void drop();

  private:
    curl_socket_t open(const curl_sockaddr &address);
    // The spare, when it is connected to this address; CURL_SOCKET_BAD otherwise.
    curl_socket_t takeFor(const curl_sockaddr &address);

    WarmConnections *warm_;
    bool makesSpare_;
    curl_socket_t spare_ = CURL_SOCKET_BAD;
    bool opened_ = false;
    PeerAddress peer_;
    // The socket just handed over, until libcurl asks for its options: a later socket may get
    // the same number once libcurl has closed this one.
    curl_socket_t handedOver_ = CURL_SOCKET_BAD;
};

} // namespace bass
