#pragma once

#include "Lock.h"
#include "Sockets.h"
#include "net/AddressMemory.h"
#include "net/CurlHandles.h"

#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bass {

// What a create of an address would connect to first, opened while the listener only shows the
// intent to play: TCP connections to the server of the address itself and of the stream address
// its playlist named last time, on which nothing is sent. A create's request then goes out on one
// at once (SpareConnection hands it to libcurl) instead of after a handshake: a round trip saved
// on a real link. At most one per address; each is closed 10 s after it was opened unless a create
// has taken it (before a server's own limit on a connection that asks nothing: Icecast's is 15 s),
// and all of them by drop() and stop(). Names are looked up, and the proxy chosen, by libcurl, as
// for the create, on a thread of this object's own; the caller never waits.
class WarmConnections {
  public:
    static constexpr auto unusedLimit = std::chrono::seconds(10);

    struct Intent {
        std::string url;
        bool followPlaylist = false;
        // The memory of the addresses playlists named, and the file that keeps it (empty: none).
        net::AddressMemory *addresses = nullptr;
        std::string addressFile;
        std::optional<std::string> proxy;
        std::chrono::milliseconds timeout{5000};
    };

    WarmConnections();
    ~WarmConnections();
    WarmConnections(const WarmConnections &) = delete;
    WarmConnections &operator=(const WarmConnections &) = delete;

    // Opens, in the background, the connections a create of intent.url would make first.
    void open(Intent intent);
    // An established connection to this socket address that nothing has used, now the caller's;
    // CURL_SOCKET_BAD when there is none. One that the server has closed meanwhile is closed here
    // and not given.
    curl_socket_t take(const sockaddr *address, unsigned int length);
    // Closes every connection not taken.
    void drop();
    // Closes every connection and ends the thread.
    void stop();

  private:
    using Clock = std::chrono::steady_clock;
    struct Warm;

    void run() noexcept;
    // The addresses an intent names, in the order a create asks for them.
    static std::vector<std::string> addressesOf(const Intent &intent);
    void addLocked(const Intent &intent) REQUIRES(mutex_);
    void expireLocked(Clock::time_point now) REQUIRES(mutex_);
    void closeLocked(Warm &warm) REQUIRES(mutex_);
    // libcurl's socket callback for a lookup: the connection is started here and kept, and
    // libcurl is told it failed, which ends the lookup's transfer.
    static curl_socket_t connectAhead(void *warm, curlsocktype purpose, curl_sockaddr *address);

    Mutex mutex_;
    std::vector<Intent> intents_ GUARDED_BY(mutex_);
    std::list<std::unique_ptr<Warm>> entries_ GUARDED_BY(mutex_);
    bool stop_ GUARDED_BY(mutex_) = false;
    // Only the thread touches it, once made.
    net::MultiHandle multi_;
    std::thread thread_;
};

} // namespace bass
