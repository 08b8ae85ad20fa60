/*
 * Starts TCP connections ahead of need and keeps them until a caller claims one or they expire.
 * open() queues an intent and wakes a background thread, whose run() loop turns it into entries,
 * each with a libcurl transfer that gets only as far as asking connectAhead() for a socket. There
 * the connection is started and kept in the entry, where take() finds it by peer address. Other
 * threads only mark entries done under mutex_ and wake the loop; run() alone detaches and erases
 * them, since libcurl may be using their handles.
 */
#include "WarmConnections.h"

#include "LastError.h"
#include "PeerAddress.h"
#include "net/RequestAhead.h"

#include <algorithm>

namespace bass {

namespace {

// Nothing to wait for but a wake-up; the bound only keeps every wait finite.
constexpr auto idleWait = std::chrono::seconds(60);

} // namespace

// libcurl holds a raw pointer to this as its callback data, so entries live behind unique_ptr and
// keep their address when moved into the list.
struct WarmConnections::Warm {
    WarmConnections *owner = nullptr;
    std::string url;
    Clock::time_point until;
    // Under the owner's mutex_.
    curl_socket_t socket = CURL_SOCKET_BAD;
    PeerAddress peer;
    // Taken, dropped or expired: nothing more is opened for it.
    bool done = false;
    // The thread's alone. The lookup is detached before its handle is cleaned up.
    net::EasyHandle lookup;
    std::optional<net::Attached> attached;
};

WarmConnections::WarmConnections() = default;

// The thread must be joined before thread_ is destroyed: destroying a joinable std::thread ends
// the process.
WarmConnections::~WarmConnections() {
    stop();
}

void WarmConnections::open(Intent intent) {
    Lock lock(mutex_);
    if (!multi_) {
        multi_.reset(curl_multi_init());
        if (!multi_) {
            return;
        }
    }
    // The thread starts with the first intent, and again with the first one after stop(), whose
    // join leaves thread_ not joinable.
    if (!thread_.joinable()) {
        stop_ = false;
        thread_ = std::thread([this] { run(); });
    }
    intents_.push_back(std::move(intent));
    // A wake-up sent while the thread is not polling makes its next poll return at once, so an
    // intent queued in between is not left waiting.
    curl_multi_wakeup(multi_.get());
}

curl_socket_t WarmConnections::take(const sockaddr *address, unsigned int length) {
    Lock lock(mutex_);
    for (const auto &warm : entries_) {
        if (warm->done || warm->socket == CURL_SOCKET_BAD || !warm->peer.is(address, length)) {
            continue;
        }
        const curl_socket_t socket = std::exchange(warm->socket, CURL_SOCKET_BAD);
        warm->done = true;
        curl_multi_wakeup(multi_.get());
        if (readyForRequest(socket)) {
            return socket;
        }
        // The search goes on after a dead socket: two URLs on one server have an entry each, and
        // the other may still be usable.
        closeSocket(socket);
    }
    return CURL_SOCKET_BAD;
}

void WarmConnections::drop() {
    Lock lock(mutex_);
    intents_.clear();
    for (const auto &warm : entries_) {
        closeLocked(*warm);
    }
    if (multi_) {
        curl_multi_wakeup(multi_.get());
    }
}

void WarmConnections::stop() {
    {
        Lock lock(mutex_);
        stop_ = true;
    }
    // stop_ is set first, so that the wake-up from drop() finds it; the join comes without the
    // lock, which run() needs to finish.
    drop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void WarmConnections::closeLocked(Warm &warm) {
    warm.done = true;
    if (warm.socket != CURL_SOCKET_BAD) {
        closeSocket(std::exchange(warm.socket, CURL_SOCKET_BAD));
    }
}

std::vector<std::string> WarmConnections::addressesOf(const Intent &intent) {
    std::vector<std::string> addresses{intent.url};
    const net::RequestAhead ahead(intent.addresses, intent.followPlaylist, intent.url,
                                  intent.addressFile);
    if (auto stream = ahead.address()) {
        addresses.push_back(std::move(*stream));
    }
    return addresses;
}

void WarmConnections::addLocked(const Intent &intent) {
    for (const std::string &url : addressesOf(intent)) {
        // An entry still open is neither doubled nor given more time; one taken or dropped does
        // not count, so its URL can be opened again.
        const bool alreadyOpen =
            std::any_of(entries_.begin(), entries_.end(),
                        [&](const auto &warm) { return !warm->done && warm->url == url; });
        if (alreadyOpen) {
            continue;
        }
        auto warm = std::make_unique<Warm>();
        warm->owner = this;
        warm->url = url;
        warm->until = Clock::now() + unusedLimit;
        CURL *easy = warm->lookup.get();
        if (easy == nullptr) {
            continue;
        }
        // The transfer goes as far as the connection: libcurl looks the name up (or picks the
        // proxy) as a create's would, and asks connectAhead for the socket.
        net::connectAs(easy, warm->url, intent.timeout, intent.proxy);
        curl_easy_setopt(easy, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &WarmConnections::connectAhead);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, warm.get());
        warm->attached.emplace(multi_.get(), easy);
        entries_.push_back(std::move(warm));
    }
}

curl_socket_t WarmConnections::connectAhead(void *data, curlsocktype purpose,
                                            curl_sockaddr *address) {
    auto &warm = *static_cast<Warm *>(data);
    Lock lock(warm.owner->mutex_);
    // After a refused socket libcurl may try the name's next address; the socket check keeps the
    // first connection started. The done check stops a lookup that drop() overtook.
    if (purpose != CURLSOCKTYPE_IPCXN || warm.done || warm.socket != CURL_SOCKET_BAD ||
        !warm.peer.keep(&address->addr, address->addrlen)) {
        return CURL_SOCKET_BAD;
    }
    warm.socket = startConnecting(address->family, address->socktype, address->protocol,
                                  &address->addr, address->addrlen);
    return CURL_SOCKET_BAD;
}

void WarmConnections::expireLocked(Clock::time_point now) {
    for (auto warm = entries_.begin(); warm != entries_.end();) {
        if (now >= (*warm)->until) {
            closeLocked(**warm);
        }
        // Also sweeps up entries that take() or drop() marked done before their time.
        if ((*warm)->done) {
            (*warm)->attached.reset();
            warm = entries_.erase(warm);
        } else {
            ++warm;
        }
    }
}

void WarmConnections::run() noexcept {
    markEngineThread("bass-warm");
    Lock lock(mutex_);
    while (!stop_) {
        for (const Intent &intent : intents_) {
            addLocked(intent);
        }
        intents_.clear();
        const auto now = Clock::now();
        expireLocked(now);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(idleWait);
        for (const auto &warm : entries_) {
            // Rounded up: with 0.4 ms left the wait is 1 ms, where rounding down to 0 would spin
            // until the entry expired.
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(warm->until - now));
        }
        // Released because curl_multi_perform calls connectAhead(), which takes the lock itself,
        // and so that take() and drop() need not wait out the poll.
        lock.unlock();
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        int pending = 0;
        // A lookup's transfer ends once its connection is started (or cannot be).
        std::vector<CURL *> ended;
        while (CURLMsg *message = curl_multi_info_read(multi_.get(), &pending)) {
            if (message->msg == CURLMSG_DONE) {
                ended.push_back(message->easy_handle);
            }
        }
        // When the last transfers have just ended, the poll is skipped to detach them now; the
        // next round finds none ended and sleeps.
        if (running > 0 || ended.empty()) {
            curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
        }
        lock.lock();
        for (const auto &warm : entries_) {
            if (std::find(ended.begin(), ended.end(), warm->lookup.get()) != ended.end()) {
                warm->attached.reset();
            }
        }
    }
    for (const auto &warm : entries_) {
        closeLocked(*warm);
        warm->attached.reset();
    }
    entries_.clear();
}

} // namespace bass
