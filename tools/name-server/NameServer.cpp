/*
 * Answers DNS queries over UDP from a fixed table, on one thread that polls the socket and an
 * eventfd. A query is parsed, looked up and turned into a finished reply at once, then queued by
 * the time it is due, so a slow answer does not hold up the others. The table is filled before the
 * thread starts and the queue belongs to that thread, so neither needs a lock. To stop, the
 * destructor signals the eventfd, joins the thread and then closes both descriptors.
 */
#include "NameServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <optional>
#include <queue>
#include <stdexcept>
#include <thread>
#include <vector>

namespace nameserver {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t headerBytes = 12;
constexpr std::uint16_t typeA = 1;
constexpr std::uint16_t classIn = 1;
constexpr std::uint8_t noSuchName = 3;

struct Question {
    std::string name; // lower case, labels joined by '.'
    std::uint16_t type = 0;
    std::size_t end = 0; // offset just past the question
};

// DNS numbers are big-endian, whatever the machine's own order.
std::uint16_t read16(const std::uint8_t *p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

void put16(std::vector<std::uint8_t> &out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

// The one question of a standard query; nothing for anything else.
std::optional<Question> parseQuery(const std::uint8_t *packet, std::size_t size) {
    // The top bit of the third byte marks a reply, which must not be answered, and bytes 4 and 5
    // hold the number of questions.
    if (size < headerBytes || (packet[2] & 0x80) != 0 || read16(packet + 4) != 1) {
        return std::nullopt;
    }
    Question question;
    std::size_t at = headerBytes;
    while (at < size && packet[at] != 0) {
        const std::size_t length = packet[at];
        // A label has at most 63 bytes; larger values mark compression or reserved forms. The
        // second test keeps the label and the length byte after it inside the packet.
        if (length > 63 || at + 1 + length >= size) {
            return std::nullopt;
        }
        if (!question.name.empty()) {
            question.name += '.';
        }
        for (std::size_t i = 0; i < length; ++i) {
            question.name += static_cast<char>(std::tolower(packet[at + 1 + i]));
        }
        at += 1 + length;
    }
    // The closing zero byte, the type and the class take 5 bytes. For "a.bc" the labels fill bytes
    // 12 to 16, so the zero is at 17 and the question ends at 22.
    if (at + 5 > size) {
        return std::nullopt;
    }
    question.type = read16(packet + at + 1);
    question.end = at + 5;
    return question;
}

std::vector<std::uint8_t> makeReply(const std::uint8_t *query, const Question &question,
                                    const Answer *answer) {
    // Copies the header, with the query's id, and the question. Anything after the question is
    // dropped, such as an EDNS record.
    std::vector<std::uint8_t> reply(query, query + question.end);
    const bool found = answer != nullptr && answer->kind == Answer::Kind::Address;
    in_addr address{};
    // A known name asked for another type, such as AAAA, gets a success code with no record, so
    // the resolver does not take the name for missing.
    const bool withRecord = found && question.type == typeA &&
                            inet_pton(AF_INET, answer->address.c_str(), &address) == 1;
    // A reply, authoritative, recursion as asked and available.
    reply[2] = static_cast<std::uint8_t>(0x84 | (query[2] & 0x01));
    reply[3] = static_cast<std::uint8_t>(0x80 | (found ? 0 : noSuchName));
    reply[6] = 0;
    reply[7] = withRecord ? 1 : 0;
    // The authority and additional counts must be zero, since their records were not copied.
    std::fill(reply.begin() + 8, reply.begin() + headerBytes, std::uint8_t{0});
    if (withRecord) {
        // The two top bits mark a pointer and the rest is the offset 12, where the question's name
        // begins: 0xc00c.
        put16(reply, 0xc000 | headerBytes); // the name, by pointer to the question's
        put16(reply, typeA);
        put16(reply, classIn);
        put16(reply, 0);
        put16(reply, 0); // TTL 0: every lookup asks again
        put16(reply, 4);
        // inet_pton leaves the address in network order, so its bytes go out as they lie.
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(&address.s_addr);
        reply.insert(reply.end(), bytes, bytes + 4);
    }
    return reply;
}

struct Pending {
    Clock::time_point due;
    std::vector<std::uint8_t> reply;
    sockaddr_storage peer;
    socklen_t peerLength;

    // With std::greater this turns the priority queue into one whose top is the earliest due
    // reply.
    bool operator>(const Pending &other) const { return due > other.due; }
};

} // namespace

struct NameServer::Impl {
    std::map<std::string, Answer> answers;
    int socket = -1;
    int wake = -1;
    // Atomic because queries() reads it from the caller's threads.
    std::atomic<int> queries{0};
    std::priority_queue<Pending, std::vector<Pending>, std::greater<>> pending;
    std::thread thread;

    void run() {
        for (;;) {
            // With nothing queued, poll waits without limit for a query or the stop.
            int timeout = -1;
            if (!pending.empty()) {
                // Rounded up: with 0.4 ms left a timeout of 0 would make the loop spin until the
                // reply is due.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(pending.top().due - Clock::now());
                timeout = static_cast<int>(std::max<long>(0, left.count()));
            }
            pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
            if (poll(fds, 2, timeout) < 0 && errno != EINTR) {
                return;
            }
            // Replies still queued at the stop are dropped.
            if ((fds[1].revents & POLLIN) != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                receive();
            }
            while (!pending.empty() && pending.top().due <= Clock::now()) {
                const Pending &next = pending.top();
                sendto(socket, next.reply.data(), next.reply.size(), 0,
                       reinterpret_cast<const sockaddr *>(&next.peer), next.peerLength);
                // Popped after sending, because next refers to the queue's own element.
                pending.pop();
            }
        }
    }

    void receive() {
        std::uint8_t packet[512];
        Pending reply{};
        reply.peerLength = sizeof reply.peer;
        const ssize_t got = recvfrom(socket, packet, sizeof packet, 0,
                                     reinterpret_cast<sockaddr *>(&reply.peer), &reply.peerLength);
        // An error or an empty datagram is skipped and the thread goes on serving.
        if (got <= 0) {
            return;
        }
        const auto question = parseQuery(packet, static_cast<std::size_t>(got));
        if (!question) {
            return;
        }
        // Counted before the lookup, so silent and unknown names count, while packets that
        // parseQuery rejects do not.
        ++queries;
        const auto found = answers.find(question->name);
        const Answer *answer = found != answers.end() ? &found->second : nullptr;
        if (answer != nullptr && answer->kind == Answer::Kind::Silent) {
            return;
        }
        // A name outside the table has no delay and gets its NXDOMAIN at once.
        reply.due =
            Clock::now() + (answer != nullptr ? answer->delay : std::chrono::milliseconds{});
        reply.reply = makeReply(packet, *question, answer);
        pending.push(std::move(reply));
    }
};

NameServer::NameServer(const std::string &address, std::uint16_t port,
                       std::map<std::string, Answer> answers)
    : impl_(std::make_unique<Impl>()) {
    for (auto &[name, answer] : answers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // parseQuery lowers the query's name too, so the two match. Of names that differ only in
        // case, emplace keeps the first in the map's order.
        impl_->answers.emplace(std::move(lower), std::move(answer));
    }
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &bound.sin_addr) != 1) {
        throw std::runtime_error("name server: not an IPv4 address: " + address);
    }
    impl_->socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    impl_->wake = eventfd(0, EFD_CLOEXEC);
    if (impl_->socket < 0 || impl_->wake < 0 ||
        bind(impl_->socket, reinterpret_cast<const sockaddr *>(&bound), sizeof bound) != 0) {
        // Taken before the calls to close, which may change errno. The destructor does not run
        // when the constructor throws, so the descriptors are closed here.
        const std::string reason = std::strerror(errno);
        if (impl_->socket >= 0) {
            close(impl_->socket);
        }
        if (impl_->wake >= 0) {
            close(impl_->wake);
        }
        throw std::runtime_error("name server: cannot listen on " + address + ":" +
                                 std::to_string(port) + ": " + reason);
    }
    // Started last, when the table and both descriptors are ready. The thread uses the Impl on the
    // heap, whose address stays the same.
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

NameServer::~NameServer() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(impl_->wake, &one, sizeof one);
    // Joined before the descriptors are closed, so the thread cannot poll or send on a closed one.
    impl_->thread.join();
    close(impl_->socket);
    close(impl_->wake);
}

int NameServer::queries() const {
    return impl_->queries;
}

} // namespace nameserver
