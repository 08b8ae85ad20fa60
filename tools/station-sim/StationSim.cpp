#include "StationSim.h"
#include "StationSockets.h"

#include "Mp3FrameLength.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace stationsim {
namespace {

using Clock = std::chrono::steady_clock;

// Compared before each read, so a head can grow past it by one buffer, to 16384 + 2048 bytes,
// before it is refused.
constexpr std::size_t kMaxRequestHead = 16 * 1024;
// How long a finished response waits for the client to close before the socket is closed anyway.
constexpr std::chrono::milliseconds kLingerTimeout{1000};
constexpr std::chrono::milliseconds kPaceStep{20};
// Longer than any stall a test asks for.
constexpr std::chrono::seconds kMetadataKept{120};
// The most audio made at once; the stop is checked between chunks.
constexpr std::size_t kAudioChunk = 4096;
constexpr std::size_t kSendPiece = 64 * 1024;
// A metadata block begins with one byte that counts units of 16 bytes, so 255 * 16 = 4080 is the
// longest text it can announce.
constexpr std::size_t kMaxMetadataText = 255 * 16;
constexpr std::chrono::milliseconds kHeaderTrickleStep{100};
// One byte goes out per step, so a dripping stream carries at most 20 bytes a second.
constexpr std::chrono::milliseconds kDripStep{50};
constexpr std::size_t kPaddingLine = 1024;

// Sole owner of a socket. Moving leaves `noSocket` behind, so the socket is closed once, by
// whichever object holds it last.
class Fd {
  public:
    Fd() = default;
    explicit Fd(SocketId fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd &&other) noexcept : fd_(std::exchange(other.fd_, noSocket)) {}
    Fd &operator=(Fd &&other) noexcept {
        // Without this test a self-move would close the socket it is meant to keep.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, noSocket);
        }
        return *this;
    }
    SocketId get() const { return fd_; }
    void reset() {
        if (fd_ != noSocket) {
            closeSocket(fd_);
        }
        fd_ = noSocket;
    }

  private:
    SocketId fd_ = noSocket;
};

[[noreturn]] void throwSocketError(const std::string &what) {
    throw std::runtime_error("station-sim: " + what + ": " + lastErrorText());
}

// Port 0 makes bind choose a free port, which getsockname then reveals.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Never negative, because poll takes a negative timeout as waiting for ever. A deadline that has
// passed gives 0, and so does one less than a millisecond away.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// The casts matter: tolower is undefined for a negative char, which bytes above 127 are where char
// is signed.
bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

std::string loadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The iterators read the buffer directly and do not set the stream's flags at the end of the
    // file, so this catches a file that could not be opened. An empty file passes it and is
    // refused just below; the audio loop needs at least one byte, since it takes offsets modulo
    // the size.
    if (!in.good() && !in.eof()) {
        throw std::runtime_error("station-sim: cannot read " + path);
    }
    if (data.empty()) {
        throw std::runtime_error("station-sim: no audio in '" + path + "'");
    }
    return data;
}

// Where the file's frames begin, walking from frame to frame and over anything between them.
std::vector<std::size_t> frameStarts(std::string_view data) {
    // The starts come out in ascending order, which the binary search in `frameFrom` needs. A tag
    // before the first frame is stepped over byte by byte. Only headers are examined, so a last
    // frame cut short by the end of the file is listed too.
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < data.size();) {
        const std::size_t length = mp3frames::frameLength(data, at);
        if (length == 0) {
            ++at;
            continue;
        }
        starts.push_back(at);
        at += length;
    }
    return starts;
}

// The two things the station takes from a request head.
struct Request {
    std::string path;
    bool wantsMetadata = false;
};

// "GET /stream?x=1 HTTP/1.0" gives the path "/stream". A request line without a space leaves the
// path empty, which ends as a 404 unless a fault answers first. If a request repeats Icy-MetaData,
// the last one decides, and only the value "1" asks for metadata.
Request parseRequest(std::string_view head) {
    Request request;
    const auto lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const auto targetStart = requestLine.find(' ');
    if (targetStart != std::string_view::npos) {
        const auto targetEnd = requestLine.find(' ', targetStart + 1);
        // Without a second space `targetEnd` is npos and the computed length is huge; substr
        // limits it to the end of the line.
        const std::string_view target =
            requestLine.substr(targetStart + 1, targetEnd - targetStart - 1);
        request.path = std::string(target.substr(0, target.find('?')));
    }
    std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos &&
            iequals(trim(line.substr(0, colon)), "icy-metadata")) {
            request.wantsMetadata = trim(line.substr(colon + 1)) == "1";
        }
    }
    return request;
}

// Layout: a count of 16-byte units, then the text filled up with zeros. "StreamTitle='Hi';" has 17
// bytes, so it takes (17 + 15) / 16 = 2 units and the block is 33 bytes long. Empty text gives a
// single zero byte. The cut to 4080 bytes keeps the count within one byte.
std::string metadataBlock(std::string_view text) {
    text = text.substr(0, kMaxMetadataText);
    const std::size_t units = (text.size() + 15) / 16;
    std::string block(1 + units * 16, '\0');
    block[0] = static_cast<char>(units);
    std::ranges::copy(text, block.begin() + 1);
    return block;
}

// Comment lines, in both playlist formats, that take `size` bytes or a little more.
std::string playlistPadding(std::size_t size) {
    // '#', 1022 dashes and the newline make 1024 bytes. A request for 1500 bytes therefore gets
    // two lines, 2048 bytes; the overshoot stays below one line, which is what the reserve allows
    // for.
    const std::string line = "#" + std::string(kPaddingLine - 2, '-') + "\n";
    std::string padding;
    padding.reserve(size + kPaddingLine);
    while (padding.size() < size) {
        padding += line;
    }
    return padding;
}

// Content-Length is the exact size of the body, so a client can tell a complete answer from one
// that was broken off.
std::string simpleResponse(std::string_view status, std::string_view contentType,
                           std::string_view body) {
    std::string response = "HTTP/1.0 ";
    response += status;
    response += "\r\nContent-Type: ";
    response += contentType;
    response += "\r\nContent-Length: " + std::to_string(body.size());
    response += "\r\nConnection: close\r\n\r\n";
    response += body;
    return response;
}

} // namespace

struct Station::Impl {
    // A connection's thread and the flag it sets as its last act. Clients live in a std::list
    // because the thread keeps a reference to its own entry, which must not move when others come
    // and go.
    struct Client {
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    // What the faults on demand have asked of one /stream connection.
    struct Listener {
        // Once set, `cut` and `sourceGone` are never cleared: they end this connection, and a
        // client that comes back gets a new Listener.
        bool cut = false;
        bool sourceGone = false;
        // The default, the clock's epoch, lies in the past and so means no stall.
        Clock::time_point stalledUntil{};
    };
    // What a stream should do now: go on, wait, end with a reset, or end in an orderly way.
    enum class Order { Send, Hold, Cut, Close };

    // Where the current source's audio begins: its first live position and the file offset it
    // played there.
    struct Source {
        std::uint64_t position = 0;
        std::size_t fileOffset = 0;
    };

    // What one stream client is sending: its place in the audio, in the metadata interval and in
    // the byte budget of a dropped connection.
    struct StreamState {
        SocketId fd;
        const Listener *listener;
        bool withMetadata;
        std::size_t untilMetadata;
        // Empty until the first block, so that the first one carries its text in full whatever
        // that text is.
        std::optional<std::string> lastMetadata = std::nullopt;
        // The next audio byte: its place in the station's audio and when it was produced.
        std::uint64_t position = 0;
        Clock::time_point origin = {};
        // Bytes owed from the outset as the burst. They count as produced at `origin`, which
        // `producedAt` allows for by taking them off the position.
        std::uint64_t preroll = 0;
        std::size_t filePos = 0;
        // Body bytes, metadata included, still allowed before the connection drops; empty means no
        // limit.
        std::optional<std::size_t> budget = std::nullopt;
        std::minstd_rand random;
        std::string lastBlock = {};
        // Kept between calls so that its memory is reused for each chunk.
        std::string wire = {};
    };

    StationConfig config;
    std::string audio;
    Fd listenFd;
    // A datagram socket that the stop sends a byte to itself: never read, it is ready from then
    // on, for every poll.
    Fd stopSignal;
    std::uint16_t boundPort = 0;
    // The zero of the live audio position and of the title cycle. It stays the same through source
    // restarts.
    Clock::time_point started = Clock::now();

    // The metadata set by hand, each from when it was set: a block carries the text in effect
    // when its audio was produced, as a station's source stamps it, so audio that queued up in a
    // stall brings the titles of its own time.
    struct MetadataSet {
        Clock::time_point since;
        std::string text;
    };
    std::mutex metadataMutex;
    std::string initialMetadata;
    // In ascending order of `since`, as `setMetadata` appends under the lock; `metadataAt` relies
    // on that when it searches from the back.
    std::vector<MetadataSet> metadataSets;

    std::atomic<int> streamClients{0};
    std::atomic<int> requests{0};
    std::atomic<int> streamRequests{0};
    mutable std::mutex eventsMutex;
    std::vector<std::string> eventLog;
    // Counts streams, not accepted sockets: its value seeds the random generator of each stream,
    // so the first stream of a station gets seed 1, the second 2.
    std::atomic<std::uint32_t> connections{0};
    std::atomic<int> acceptedCount{0};
    std::atomic<int> withoutRequest{0};

    std::vector<std::size_t> frames;
    std::uint64_t bytesPerSecond = 0;
    // The live stream and the faults on demand; the listeners are those of /stream now served.
    mutable std::mutex liveMutex;
    Source source;
    Clock::time_point sourceBack{};
    Clock::time_point silentUntil{};
    // The pointers lead to objects on the stacks of the serving threads, so each must be taken out
    // by `leave` before its `serveStream` returns.
    std::list<Listener *> listeners;

    // Only the accepting thread touches this list until it has been joined.
    std::list<Client> clients;
    std::thread acceptor;

    explicit Impl(StationConfig cfg) : config(std::move(cfg)) {
        if (config.bitrateKbps <= 0) {
            throw std::runtime_error("station-sim: the bitrate must be positive");
        }
        // With these faults no byte of the file is played: the audio is random, or no audio is
        // sent at all. The station then works without a file, and `frames` and `audio` stay empty.
        const bool needsFile =
            config.fault != Fault::RandomAudio && config.fault != Fault::NotAudio &&
            config.fault != Fault::EndlessHeaders && config.fault != Fault::ErrorStatus &&
            config.fault != Fault::RedirectLoop;
        if (needsFile) {
            audio = loadFile(config.mp3File);
            frames = frameStarts(audio);
        }
        // A kilobit is 1000 bits or 125 bytes, so 128 kbps is 16000 bytes a second.
        bytesPerSecond = static_cast<std::uint64_t>(config.bitrateKbps) * 125;
        if (!config.titles.empty()) {
            initialMetadata = "StreamTitle='" + config.titles.front() + "';";
        }
    }

    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(boundPort) + std::string(path);
    }

    // The thread starts last, since it uses both sockets and its clients read `boundPort` without
    // a lock. Whatever throws before that leaves no thread behind, and the Fd members close what
    // was opened.
    void start(std::uint16_t port) {
        // Bound to a free port and then connected to its own address, so that a plain send in
        // `stop` arrives at this same socket.
        stopSignal = Fd(newSocket(SOCK_DGRAM));
        sockaddr_in self = loopback(0);
        socklen_t selfLength = sizeof self;
        if (stopSignal.get() == noSocket ||
            ::bind(stopSignal.get(), reinterpret_cast<sockaddr *>(&self), sizeof self) != 0 ||
            ::getsockname(stopSignal.get(), reinterpret_cast<sockaddr *>(&self), &selfLength) !=
                0 ||
            ::connect(stopSignal.get(), reinterpret_cast<sockaddr *>(&self), sizeof self) != 0) {
            throwSocketError("stop signal");
        }

        // Not blocking, because a connection that poll announced may be gone by the time it is
        // accepted, and a blocking accept would then no longer notice the stop.
        listenFd = Fd(nonBlocking(newSocket(SOCK_STREAM)));
        if (listenFd.get() == noSocket) {
            throwSocketError("socket");
        }
        const int on = 1;
        ::setsockopt(listenFd.get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char *>(&on),
                     sizeof on);
        sockaddr_in address = loopback(port);
        if (::bind(listenFd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            throwSocketError("cannot bind 127.0.0.1:" + std::to_string(port));
        }
        if (::listen(listenFd.get(), 64) != 0) {
            throwSocketError("listen");
        }
        // Asks for the port really bound, which differs from the one requested when that was 0.
        socklen_t length = sizeof address;
        if (::getsockname(listenFd.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            throwSocketError("getsockname");
        }
        boundPort = ntohs(address.sin_port);
        acceptor = std::thread([this] { listen(); });
    }

    // The accepting thread is joined first: until then it may add to `clients` or erase from it,
    // and afterwards the list belongs to this thread alone. The client threads leave their waits
    // because the byte is never received and the signal therefore stays readable for all of them.
    void stop() {
        const char byte = 1;
        ::send(stopSignal.get(), &byte, 1, 0);
        if (acceptor.joinable()) {
            acceptor.join();
        }
        for (Client &client : clients) {
            client.thread.join();
        }
        clients.clear();
    }

    // Sleeps up to `timeoutMs`; true once the station is stopping.
    bool stopRequested(int timeoutMs) const {
        // With a timeout of 0 this is a plain check; with a longer one it is a pause that a stop
        // cuts short, and the loops of this class use it as their sleep.
        PollEntry p{stopSignal.get(), POLLIN, 0};
        return pollSockets(&p, 1, timeoutMs) > 0;
    }

    // Waits until `fd` has `events` (true), or until the stop or the timeout (false).
    bool waitFor(SocketId fd, short events, int timeoutMs) const {
        // The stop wins when both sockets are ready. An error or a hang-up on `fd` counts as ready
        // as well, so the caller finds out about it from its next recv or send.
        PollEntry fds[2] = {{fd, events, 0}, {stopSignal.get(), POLLIN, 0}};
        int ready = 0;
        do {
            ready = pollSockets(fds, 2, timeoutMs);
        } while (ready < 0 && tryAgain());
        if (ready <= 0 || fds[1].revents != 0) {
            return false;
        }
        return fds[0].revents != 0;
    }

    void listen() {
        // No timeout, so an idle station sleeps here until a client or the stop comes.
        while (waitFor(listenFd.get(), POLLIN, -1)) {
            const SocketId fd = acceptClient(listenFd.get());
            if (fd == noSocket) {
                continue;
            }
            ++acceptedCount;
            // Threads that have finished are collected when the next client arrives. Joining them
            // hardly waits, as `finished` is set at the very end of the thread; those still
            // running at the stop are joined there.
            std::erase_if(clients, [](Client &client) {
                if (!client.finished) {
                    return false;
                }
                client.thread.join();
                return true;
            });
            Client &client = clients.emplace_back();
            try {
                // The raw descriptor is captured and becomes an Fd inside the thread. If the
                // thread cannot be created nothing owns the socket yet, and the handler below
                // closes it. `accepted` is read here, on the accepting thread, so a late start of
                // the new thread does not shift it.
                client.thread = std::thread([this, fd, &client, accepted = Clock::now()] {
                    serve(Fd(fd), accepted);
                    client.finished = true;
                });
            } catch (const std::system_error &) {
                // Out of threads: this client is turned away, the station goes on.
                clients.pop_back();
                closeSocket(fd);
            }
        }
    }

    // Blocks only until the stop; a client that stops reading holds nothing but its own thread.
    // A listener's data waits out its stalls, and a cut or a restart ends it (false).
    bool sendAll(SocketId fd, std::string_view data, const Listener *listener = nullptr) const {
        while (!data.empty()) {
            if (listener != nullptr) {
                // Asked before each send, so an order takes effect even in the middle of a large
                // piece of data.
                const Order order = orderFor(*listener);
                if (order == Order::Cut || order == Order::Close) {
                    return false;
                }
                if (order == Order::Hold) {
                    if (stopRequested(static_cast<int>(kPaceStep.count()))) {
                        return false;
                    }
                    continue;
                }
            }
            const ssize_t sent = ::send(fd, data.data(), data.size(), sendFlags);
            if (sent > 0) {
                data.remove_prefix(static_cast<std::size_t>(sent));
            } else if (sent < 0 && tryAgain()) {
                // A listener's orders are looked at between waits.
                const int waitMs = listener != nullptr ? static_cast<int>(kPaceStep.count()) : -1;
                // With a listener the wait ends after 20 ms at the latest, so false may mean just
                // a timeout; stopRequested(0) tells the two apart and the loop goes round to look
                // at the orders. Without one there is no timeout, and false ends the sending.
                if (!waitFor(fd, POLLOUT, waitMs) && (listener == nullptr || stopRequested(0))) {
                    return false;
                }
            } else {
                return false;
            }
        }
        return true;
    }

    std::optional<std::string> readRequestHead(SocketId fd) const {
        // One deadline for the whole head: a client that sends a byte now and then does not extend
        // it.
        const auto deadline = Clock::now() + config.requestTimeout;
        std::string head;
        char buffer[2048];
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (head.size() > kMaxRequestHead || !waitFor(fd, POLLIN, remainingMs(deadline))) {
                return std::nullopt;
            }
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && !tryAgain())) {
                return std::nullopt;
            }
            if (got > 0) {
                head.append(buffer, static_cast<std::size_t>(got));
            }
        }
        return head;
    }

    // Closes our side first and lets the client read to the end before the socket goes: closing
    // with unread input would reset the connection and could lose the last bytes sent.
    void closeGracefully(SocketId fd) const {
        ::shutdown(fd, shutWrite);
        // Counted once from the shutdown, so a client that keeps sending cannot hold the thread
        // beyond it. What is read is thrown away.
        const auto deadline = Clock::now() + kLingerTimeout;
        char buffer[1024];
        while (waitFor(fd, POLLIN, remainingMs(deadline))) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && !tryAgain())) {
                return;
            }
        }
    }

    void serve(Fd fd, Clock::time_point accepted) {
        const auto head = readRequestHead(fd.get());
        if (!head) {
            ++withoutRequest;
            return;
        }
        // Counted once a complete head has arrived, whatever the answer will be. A connection that
        // closes, stays quiet too long or sends too much before that is counted in
        // `withoutRequest`, as is one the stop interrupts.
        ++requests;
        const Request request = parseRequest(*head);
        note("request " + request.path);
        // Over a long link the answer reaches the client a round trip after its request, and no
        // sooner than two after it began to connect (the handshake, then the request).
        const auto answerAt =
            std::max(Clock::now() + config.roundTrip, accepted + 2 * config.roundTrip);
        // With a round trip of 100 ms and a request read 30 ms after the accept, the answer is due
        // at max(30 + 100, 2 * 100) = 200 ms, so the wait is 170 ms. Rounding up keeps a fraction
        // of a millisecond from making the answer early.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(answerAt - Clock::now());
        if (wait.count() > 0 && stopRequested(static_cast<int>(wait.count()))) {
            return;
        }
        // A stream held by a silent path begins where it would have without the stall, and
        // then has the stall's audio queued, as TCP would deliver it.
        const auto answerDue = Clock::now();
        if (!holdWhileSilent()) {
            return;
        }
        note("answer " + request.path);

        // The faults come before the path is looked at, so they apply to playlists and unknown
        // paths too.
        if (config.fault == Fault::NeverAnswer) {
            holdOpen(fd.get());
            return;
        }
        if (config.fault == Fault::EndlessHeaders) {
            trickleHeaders(fd.get());
            return;
        }

        std::string response;
        if (config.fault == Fault::NotAudio) {
            response = simpleResponse("200 OK", "text/html",
                                      "<!DOCTYPE html>\n<html><head><title>Not a stream</title>"
                                      "</head><body><p>Nothing to hear here.</p></body></html>\n");
        } else if (config.fault == Fault::ErrorStatus) {
            response = simpleResponse(config.errorStatus, "text/plain", config.errorStatus + "\n");
        } else if (config.fault == Fault::RedirectLoop) {
            // /a and /b lead to each other and any other path leads to itself, so a client that
            // follows never arrives.
            const std::string target = request.path == "/a"   ? "/b"
                                       : request.path == "/b" ? "/a"
                                                              : request.path;
            response = "HTTP/1.0 302 Found\r\nLocation: " + url(target) +
                       "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        } else if (request.path == "/stream" && streamRequests++ < config.failedStreamRequests) {
            // The counter is read before it goes up: with 2 failures configured, the requests that
            // see 0 and 1 fail and the third is served. As one atomic step it gives simultaneous
            // requests different numbers.
            response = simpleResponse(config.errorStatus, "text/plain", config.errorStatus + "\n");
        } else if (request.path == "/stream") {
            serveStream(fd.get(), request.wantsMetadata, answerDue);
            return;
        } else if (request.path == "/listen.pls") {
            response = simpleResponse("200 OK", "audio/x-scpls", plsBody());
        } else if (request.path == "/listen.m3u") {
            response = simpleResponse("200 OK", "audio/x-mpegurl", m3uBody());
        } else {
            response = simpleResponse("404 Not Found", "text/plain", "Not found\n");
        }
        // Where the sending broke off there is nothing to wait for, and the Fd closes the socket
        // as it goes out of scope.
        if (sendAll(fd.get(), response)) {
            closeGracefully(fd.get());
        }
    }

    void note(std::string event) {
        std::lock_guard lock(eventsMutex);
        eventLog.push_back(std::move(event));
    }

    std::vector<std::string> playlistEntries() const {
        // Without configured entries the playlist names this station's own stream.
        return config.playlistEntries.empty() ? std::vector{url("/stream")}
                                              : config.playlistEntries;
    }

    std::string plsBody() const {
        const auto entries = playlistEntries();
        std::string entryLines = "NumberOfEntries=" + std::to_string(entries.size()) + "\n";
        // The entries of a .pls file are numbered from 1, and a length of -1 marks one without an
        // end.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            entryLines += "File" + n + "=" + entries[i] + "\nTitle" + n + "=" + stationName() +
                          "\nLength" + n + "=-1\n";
        }
        return paddedPlaylist("[playlist]\n", entryLines + "Version=2\n");
    }

    std::string m3uBody() const {
        std::string entryLines;
        for (const std::string &entry : playlistEntries()) {
            entryLines += "#EXTINF:-1," + stationName() + "\n" + entry + "\n";
        }
        return paddedPlaylist("#EXTM3U\n", entryLines);
    }

    // The padding goes before the entries, so a client that reads only part of the playlist
    // finds none of them.
    std::string paddedPlaylist(const std::string &first, const std::string &entries) const {
        // With `playlistBytes` at 3000 and 200 bytes of real content, 2800 are lacking; three
        // lines of 1024 are added and the playlist comes to 3272 bytes. It may thus exceed the
        // configured size by less than one line.
        const std::size_t unpadded = first.size() + entries.size();
        return first +
               (config.playlistBytes > unpadded ? playlistPadding(config.playlistBytes - unpadded)
                                                : std::string()) +
               entries;
    }

    // The blank line that would end the head is never sent. Another header follows every 100 ms
    // until the client goes or the station stops.
    void trickleHeaders(SocketId fd) const {
        std::string line = config.answer == Answer::Icy ? "ICY 200 OK\r\n" : "HTTP/1.0 200 OK\r\n";
        line += "Content-Type: audio/mpeg\r\n";
        for (int n = 1; sendAll(fd, line); ++n) {
            if (stopRequested(static_cast<int>(kHeaderTrickleStep.count()))) {
                return;
            }
            line = "X-Still-Coming-" + std::to_string(n) + ": yes\r\n";
        }
    }

    // Takes the value of the first name header, whatever its field name: "icy-name: Test" gives
    // "Test". A missing header or one without a colon gives an empty name.
    std::string stationName() const {
        if (config.nameHeaders.empty()) {
            return {};
        }
        const std::string &line = config.nameHeaders.front();
        const auto colon = line.find(':');
        return colon == std::string::npos ? std::string()
                                          : std::string(trim(line.substr(colon + 1)));
    }

    // Reads and discards, since recv returning 0 is how the client's close shows itself.
    void holdOpen(SocketId fd) const {
        char buffer[1024];
        while (waitFor(fd, POLLIN, -1)) {
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && !tryAgain())) {
                return;
            }
        }
    }

    std::string streamHead(bool withMetadata) const {
        std::string head = config.answer == Answer::Icy ? "ICY 200 OK\r\n" : "HTTP/1.0 200 OK\r\n";
        head += "Content-Type: audio/mpeg\r\n";
        for (const std::string &line : config.nameHeaders) {
            head += line + "\r\n";
        }
        if (config.sendBitrateHeader) {
            head += "icy-br:" + std::to_string(config.bitrateKbps) + "\r\n";
        }
        if (withMetadata) {
            // The header can be made to say something other than the interval really used:
            // `metaintHeader` changes the text here, while the blocks are placed by
            // `config.metaint`.
            head += "icy-metaint:" + config.metaintHeader.value_or(std::to_string(config.metaint)) +
                    "\r\n";
        }
        for (const std::string &line : config.extraHeaders) {
            head += line + "\r\n";
        }
        return head + "\r\n";
    }

    // Where a listener's audio begins, and its clock: the audio due at a moment is `preroll`
    // and what was produced since `origin`, from `position` on.
    struct Joined {
        std::uint64_t position;
        Source source;
        Clock::time_point origin;
        std::uint64_t preroll;
    };

    std::uint64_t producedSince(Clock::time_point origin, Clock::time_point when) const {
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(when - origin);
        const std::uint64_t ns = since.count() > 0 ? static_cast<std::uint64_t>(since.count()) : 0;
        constexpr std::uint64_t kSecond = 1'000'000'000;
        // Whole seconds and the rest are multiplied separately, because nanoseconds times the byte
        // rate would overflow 64 bits after about 13 days at 16000 bytes a second. For 2.5 s this
        // gives 2 * 16000 + 8000 = 40000 bytes. A moment before `origin` counts as 0.
        return ns / kSecond * bytesPerSecond + ns % kSecond * bytesPerSecond / kSecond;
    }

    std::uint64_t liveAudioPosition() const { return producedSince(started, Clock::now()); }

    // On the live stream a new listener's burst is the audio just before the live position its
    // answer was due at, as far back as the current source goes; otherwise the burst is the
    // file's start. Nothing while the source is away.
    std::optional<Joined> join(Listener &listener, Clock::time_point answerDue) {
        // The look at the source and the entry in `listeners` share one lock, so a restart cannot
        // fall between them: it either finds this listener and ends it, or comes first and is seen
        // here. When nothing is returned the listener was not entered and must not be removed.
        const std::lock_guard lock(liveMutex);
        if (Clock::now() < sourceBack) {
            return std::nullopt;
        }
        listeners.push_back(&listener);
        if (!config.live) {
            return Joined{0, Source{}, answerDue, config.burstBytes};
        }
        const std::uint64_t live = producedSince(started, answerDue);
        // The inner min keeps the unsigned subtraction from wrapping while the station is younger
        // than its burst. With 100000 bytes live and a burst of 65536 the start is 34464, unless
        // the current source began later than that. A start beyond `live` is allowed: nothing is
        // owed until the clock reaches it.
        std::uint64_t from =
            std::max(live - std::min<std::uint64_t>(live, config.burstBytes), source.position);
        if (const std::uint64_t grid = config.metaint; config.alignMetadata && grid > 0) {
            // Its first block comes a metaint after its first byte.
            const std::uint64_t aligned = (from + grid - 1) / grid * grid;
            // With a grid of 16000 the start 34464 moves up to 48000, so the blocks fall on
            // multiples of the interval in the station's audio. When the next multiple is still in
            // the future the start stays unaligned.
            from = aligned <= live ? aligned : from;
        }
        return Joined{from, source, started, 0};
    }

    void leave(const Listener &listener) {
        const std::lock_guard lock(liveMutex);
        listeners.remove_if([&](const Listener *l) { return l == &listener; });
    }

    Order orderFor(const Listener &listener) const {
        const std::lock_guard lock(liveMutex);
        // The order of the tests is the rank of the orders: a cut beats a source restart, and both
        // beat a stall, so a stalled listener can still be ended.
        if (listener.cut) {
            return Order::Cut;
        }
        if (listener.sourceGone) {
            return Order::Close;
        }
        return Clock::now() < listener.stalledUntil ? Order::Hold : Order::Send;
    }

    // Holds an answer while the whole path is silent; false once the station is stopping.
    bool holdWhileSilent() const {
        while (true) {
            Clock::time_point until;
            {
                // Read again on each pass, as another stall may have moved the end, and released
                // before the sleep so that the other threads are not held up.
                const std::lock_guard lock(liveMutex);
                until = silentUntil;
            }
            if (Clock::now() >= until) {
                return true;
            }
            // At least 1 ms, because the remaining time rounds down to 0 just before the end and
            // the loop would spin.
            const int waitMs =
                std::clamp(remainingMs(until), 1, static_cast<int>(kPaceStep.count()));
            if (stopRequested(waitMs)) {
                return false;
            }
        }
    }

    // Reaches the listeners connected at this moment; those who join later start with a clear
    // flag.
    void cutListeners() {
        const std::lock_guard lock(liveMutex);
        for (Listener *listener : listeners) {
            listener->cut = true;
        }
    }

    void stallListeners(std::chrono::milliseconds duration, bool newConnectionsToo) {
        const std::lock_guard lock(liveMutex);
        const auto until = Clock::now() + duration;
        for (Listener *listener : listeners) {
            // A shorter stall never cuts a longer one short: with 5 s left, a new stall of 2 s
            // changes nothing.
            listener->stalledUntil = std::max(listener->stalledUntil, until);
        }
        if (newConnectionsToo) {
            silentUntil = std::max(silentUntil, until);
        }
    }

    void restartSource(std::chrono::milliseconds outage) {
        const std::lock_guard lock(liveMutex);
        for (Listener *listener : listeners) {
            listener->sourceGone = true;
        }
        // The clock of the audio runs on during the outage, so the new source starts at the
        // position reached when it comes back. `join` never goes back before that position, which
        // keeps the old source's audio out of a new listener's burst. The file offset is moved to
        // a frame start, so the new source opens with a whole frame.
        sourceBack = Clock::now() + outage;
        const std::uint64_t back = producedSince(started, sourceBack);
        source = {back, frameFrom(back)};
    }

    // The file offset of the first frame at or after the looped file's byte for `position`.
    std::size_t frameFrom(std::uint64_t position) const {
        if (frames.empty()) {
            return 0;
        }
        // With frames at 0, 417 and 835, offset 500 gives 835. Past the last start it wraps to the
        // first frame, as the file is played in a loop.
        const auto offset = static_cast<std::size_t>(position % audio.size());
        const auto next = std::ranges::lower_bound(frames, offset);
        return next != frames.end() ? *next : frames.front();
    }

    // With a zero linger the close that follows sends a reset instead of the orderly end.
    static void resetOnClose(SocketId fd) {
        linger abrupt{};
        abrupt.l_onoff = 1;
        abrupt.l_linger = 0;
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&abrupt),
                     sizeof abrupt);
    }

    // How a stream that can send no more ends: reset by a cut, closed by its source's restart or
    // by the budget of a dropped connection, or left to its client.
    void endStream(SocketId fd, const Listener &listener, bool budgetSpent) const {
        // Asked again here, because a false from the sending calls does not say whether an order,
        // the budget, the client or the stop was behind it.
        const Order order = orderFor(listener);
        if (order == Order::Cut) {
            resetOnClose(fd);
        } else if (order == Order::Close || budgetSpent) {
            closeGracefully(fd);
        }
    }

    void serveStream(SocketId fd, bool wantsMetadata, Clock::time_point answerDue) {
        // Lives on this thread's stack while other threads reach it through `listeners`; each path
        // that entered it there passes `leave` at the end.
        Listener listener;
        const auto joined = join(listener, answerDue);
        if (!joined) {
            const std::string noSource =
                simpleResponse("404 Not Found", "text/plain", "No source\n");
            if (sendAll(fd, noSource)) {
                closeGracefully(fd);
            }
            return;
        }
        ++streamClients;
        streamAudio(fd, wantsMetadata, listener, *joined);
        --streamClients;
        leave(listener);
    }

    void streamAudio(SocketId fd, bool wantsMetadata, const Listener &listener,
                     const Joined &joined) {
        // The listener is passed along, so a stall holds back the head as well as the audio.
        if (!sendAll(fd,
                     streamHead(wantsMetadata &&
                                (config.metaint > 0 || config.metaintHeader.has_value())),
                     &listener)) {
            endStream(fd, listener, false);
            return;
        }
        StreamState state{.fd = fd,
                          .listener = &listener,
                          .withMetadata = wantsMetadata && config.metaint > 0,
                          .untilMetadata = config.metaint,
                          .position = joined.position,
                          .origin = joined.origin,
                          .preroll = joined.preroll,
                          .random = std::minstd_rand(++connections)};
        if (!audio.empty()) {
            // The file byte that belongs to the joined position, counted on from where the source
            // began: 5000 bytes after a source that started at offset 835 it is 5835, modulo the
            // file's size.
            state.filePos = static_cast<std::size_t>(
                (joined.source.fileOffset + (joined.position - joined.source.position)) %
                audio.size());
        }
        if (config.fault == Fault::DropAfterBytes) {
            state.budget = config.dropAfter;
        }
        // Taken once the head has been sent; the timed drop and the slow link both count from
        // here.
        const auto start = Clock::now();
        std::uint64_t audioSent = 0;
        std::optional<std::uint64_t> sentWhenSlowed;
        std::string chunk;
        do {
            const Order order = orderFor(listener);
            if (order == Order::Cut || order == Order::Close) {
                endStream(fd, listener, false);
                return;
            }
            if (order == Order::Hold) {
                // In a do-while loop this jumps to the condition, so a held stream still pauses 20
                // ms and still notices the stop.
                continue;
            }
            if (config.fault == Fault::DropAfterTime &&
                Clock::now() - start >= config.dropAfterTime) {
                closeGracefully(fd);
                return;
            }
            // `due` is the total owed since the connection began, not the amount for this step, so
            // after a stall the difference to `audioSent` is the whole backlog and goes out at
            // once. Without live mode, a burst of 65536 and 2 s at 16000 bytes a second make
            // 97536.
            const std::uint64_t live = joined.preroll + producedSince(joined.origin, Clock::now());
            auto due = live - std::min(live, joined.position);
            const std::chrono::duration<double> elapsed = Clock::now() - start;
            if (const auto &slow = config.slowLink;
                slow && elapsed >= slow->after && elapsed < slow->after + slow->lasting) {
                // Remembers what had been sent when the slow spell was first noticed. From there
                // `due` grows at the reduced rate: a share of 0.5 allows 32000 more bytes after 4
                // s at 16000 bytes a second. After the spell the full schedule applies again and
                // the backlog follows.
                sentWhenSlowed = sentWhenSlowed.value_or(audioSent);
                const std::chrono::duration<double> slowFor = elapsed - slow->after;
                due = std::min(due, *sentWhenSlowed +
                                        static_cast<std::uint64_t>(slowFor.count() *
                                                                   bytesPerSecond * slow->share));
            }
            // A large burst into a fast client is many chunks: the stop is checked between them.
            while (audioSent < due && !stopRequested(0)) {
                nextAudio(
                    state,
                    static_cast<std::size_t>(std::min<std::uint64_t>(due - audioSent, kAudioChunk)),
                    chunk);
                if (!sendAudio(state, chunk)) {
                    // Comparing the optional with 0 is false when there is no budget, so only a
                    // connection meant to drop counts as spent.
                    endStream(fd, listener, state.budget == 0u);
                    return;
                }
                // Audio alone is counted; metadata blocks come on top and do not slow the audio
                // down.
                audioSent += chunk.size();
            }
        } while (!stopRequested(static_cast<int>(kPaceStep.count())));
    }

    void nextAudio(StreamState &state, std::size_t size, std::string &chunk) const {
        chunk.resize(size);
        if (config.fault == Fault::RandomAudio) {
            std::ranges::generate(chunk, [&] { return static_cast<char>(state.random()); });
            return;
        }
        for (std::size_t filled = 0; filled < size;) {
            // Copies up to the end of the file at most and then goes on from its start, so a chunk
            // can span the seam. `filePos` stays below the file's size throughout.
            const std::size_t piece = std::min(size - filled, audio.size() - state.filePos);
            chunk.replace(filled, piece, audio, state.filePos, piece);
            filled += piece;
            state.filePos = (state.filePos + piece) % audio.size();
        }
    }

    // Interleaves the metadata blocks and sends in pieces: with a short interval a block follows
    // every few bytes, too many for one send each, and the pieces let a stop in between.
    bool sendAudio(StreamState &state, std::string_view data) {
        std::string &wire = state.wire;
        wire.clear();
        while (!data.empty()) {
            // Takes no more than the audio left before the next block. With an interval of 16000
            // and chunks of 4096, three chunks pass whole; the fourth is split into 3712 bytes,
            // the block and 384 bytes.
            const std::size_t take =
                state.withMetadata ? std::min(data.size(), state.untilMetadata) : data.size();
            wire.append(data.substr(0, take));
            data.remove_prefix(take);
            // Advanced before the block is made, so that the block is stamped with the end of the
            // audio in front of it.
            state.position += take;
            if (state.withMetadata) {
                state.untilMetadata -= take;
                if (state.untilMetadata == 0) {
                    state.untilMetadata = config.metaint;
                    appendMetadataBlock(state, wire);
                }
            }
            if (wire.size() >= kSendPiece) {
                if (!sendBody(state, wire) || stopRequested(0)) {
                    return false;
                }
                wire.clear();
            }
        }
        return wire.empty() || sendBody(state, wire);
    }

    // Sends body bytes within the budget of a connection meant to drop, and at the drip's pace
    // for a slow one; false ends the client.
    bool sendBody(StreamState &state, std::string_view data) const {
        if (state.budget) {
            // With 1000 bytes of budget left, a piece of 4096 is cut to 1000, which are still
            // sent; the zero budget then makes the last line return false and the caller ends the
            // stream.
            data = data.substr(0, *state.budget);
            *state.budget -= data.size();
        }
        if (config.fault == Fault::SlowDrip) {
            for (const char byte : data) {
                if (!sendAll(state.fd, std::string_view(&byte, 1), state.listener) ||
                    stopRequested(static_cast<int>(kDripStep.count()))) {
                    return false;
                }
            }
            return true;
        }
        return sendAll(state.fd, data, state.listener) && state.budget != 0u;
    }

    void appendMetadataBlock(StreamState &state, std::string &wire) {
        if (config.fault == Fault::BadMetadata) {
            // The block has the full length its count announces, so a client that skips it by
            // length stays in step with the audio. Its content is random and without zero bytes.
            wire += static_cast<char>(255);
            std::uniform_int_distribution<int> nonZero(1, 255);
            std::generate_n(std::back_inserter(wire), kMaxMetadataText,
                            [&] { return static_cast<char>(nonZero(state.random)); });
            return;
        }
        std::string text = metadataAt(producedAt(state));
        if (state.lastMetadata == text) {
            // A full block comes after every few bytes, so it is kept rather than rebuilt.
            if (config.fault == Fault::FullMetadata) {
                wire += state.lastBlock;
            } else {
                // A zero length means that the title has not changed since the last block.
                wire += '\0';
            }
            return;
        }
        std::string blockText = text;
        if (config.fault == Fault::FullMetadata) {
            // Spaces fill the text to 4080 bytes, which makes a block of 4081. `lastMetadata`
            // below keeps the text without them, so the comparison above still recognises an
            // unchanged title.
            blockText.resize(kMaxMetadataText, ' ');
        }
        state.lastBlock = metadataBlock(blockText);
        wire += state.lastBlock;
        state.lastMetadata = std::move(text);
    }

    // When the audio before the state's next byte was produced; never later than now.
    Clock::time_point producedAt(const StreamState &state) const {
        // Bytes of the burst count as produced at `origin`, so their past is 0. For a live
        // listener the preroll is 0 as well, and position 40000 at 16000 bytes a second lies 2.5 s
        // after the station's start.
        const std::uint64_t past = state.position - std::min(state.position, state.preroll);
        const auto at =
            state.origin + std::chrono::nanoseconds(static_cast<std::int64_t>(
                               past * 1'000'000'000 / std::max<std::uint64_t>(bytesPerSecond, 1)));
        return std::min(at, Clock::now());
    }

    std::string metadataAt(Clock::time_point at) {
        const std::lock_guard lock(metadataMutex);
        // Searching from the back finds the newest text set at or before `at`; rend means that
        // none had been set by then.
        const auto set = std::find_if(metadataSets.rbegin(), metadataSets.rend(),
                                      [at](const MetadataSet &m) { return m.since <= at; });
        // A title of the cycle holds from its tick until the next, or until one is set by hand.
        if (config.titleInterval.count() > 0 && !config.titles.empty()) {
            // With titles every 10 s, audio produced 25 s after the start belongs to tick 2 and
            // gets the title with index 2. One set by hand at 22 s is newer than that tick's
            // beginning at 20 s and holds until 30 s; one set at 18 s has already been replaced.
            const auto tick = std::max<std::int64_t>((at - started) / config.titleInterval, 0);
            if (set == metadataSets.rend() || set->since < started + tick * config.titleInterval) {
                const auto index = static_cast<std::size_t>(tick) % config.titles.size();
                return "StreamTitle='" + config.titles[index] + "';";
            }
        }
        return set != metadataSets.rend() ? set->text : initialMetadata;
    }

    void setMetadata(std::string text) {
        const std::lock_guard lock(metadataMutex);
        const auto now = Clock::now();
        // What no listener still has to send is forgotten.
        while (metadataSets.size() > 1 && now - metadataSets[1].since > kMetadataKept) {
            metadataSets.erase(metadataSets.begin());
        }
        metadataSets.push_back({now, std::move(text)});
    }
};

Station::Station(StationConfig config, std::uint16_t port)
    : impl_(std::make_unique<Impl>(std::move(config))) {
    // Separate from the constructor of Impl, so the threads begin with a complete object.
    impl_->start(port);
}

Station::~Station() {
    // Has to come before `impl_` is destroyed, as the threads use its members until they are
    // joined.
    impl_->stop();
}

std::uint16_t Station::port() const {
    return impl_->boundPort;
}
std::string Station::url(std::string_view path) const {
    return impl_->url(path);
}
std::string Station::streamUrl() const {
    return impl_->url("/stream");
}
std::string Station::plsUrl() const {
    return impl_->url("/listen.pls");
}
std::string Station::m3uUrl() const {
    return impl_->url("/listen.m3u");
}

void Station::setTitle(std::string title) {
    impl_->setMetadata("StreamTitle='" + title + "';");
}

// The text goes into the block without the StreamTitle wrapping that `setTitle` adds.
void Station::setRawMetadata(std::string text) {
    impl_->setMetadata(std::move(text));
}

std::uint64_t Station::liveAudioPosition() const {
    return impl_->liveAudioPosition();
}

void Station::cutListeners() {
    impl_->cutListeners();
}

void Station::stallListeners(std::chrono::milliseconds duration, bool newConnectionsToo) {
    impl_->stallListeners(duration, newConnectionsToo);
}

void Station::restartSource(std::chrono::milliseconds outage) {
    impl_->restartSource(outage);
}

int Station::streamClients() const {
    return impl_->streamClients;
}

std::vector<std::string> Station::events() const {
    // Returns a copy made under the lock, since serving threads may append at any moment.
    std::lock_guard lock(impl_->eventsMutex);
    return impl_->eventLog;
}

int Station::requests() const {
    return impl_->requests;
}

int Station::connections() const {
    // Accepted sockets, whether or not a request followed; the member of Impl called `connections`
    // counts streams.
    return impl_->acceptedCount;
}

int Station::connectionsWithoutRequest() const {
    return impl_->withoutRequest;
}

// Binds a port without listening on it and lets Fd release it on return. A connection to it is
// then refused for as long as no other program takes the port.
std::uint16_t closedPort() {
    const Fd fd(newSocket(SOCK_STREAM));
    if (fd.get() == noSocket) {
        throwSocketError("socket");
    }
    sockaddr_in address = loopback(0);
    if (::bind(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        throwSocketError("bind");
    }
    socklen_t length = sizeof address;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        throwSocketError("getsockname");
    }
    return ntohs(address.sin_port);
}

} // namespace stationsim
