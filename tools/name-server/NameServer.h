// A name server on loopback for tests and demos: answers the address queries of the system's
// resolver from a table of names, at once, late, never, or with "no such name", as real name
// servers on a bad network do.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace nameserver {

struct Answer {
    enum class Kind {
        Address,    // an A record with `address`; AAAA queries get no record
        NoSuchName, // NXDOMAIN
        Silent,     // the query is read and never answered
    };
    Kind kind = Kind::Address;
    std::string address = "127.0.0.1";
    // Answers (of any kind but Silent) go out this long after the query came.
    std::chrono::milliseconds delay{0};
};

// Serves until destroyed, on one thread. Names are matched without regard to case; a name that
// is not in the table gets NXDOMAIN.
class NameServer {
  public:
    // Binds UDP on address:port (port 53 for the system's resolver, which needs root); throws
    // std::runtime_error when it cannot.
    NameServer(const std::string &address, std::uint16_t port,
               std::map<std::string, Answer> answers);
    ~NameServer();
    NameServer(const NameServer &) = delete;
    NameServer &operator=(const NameServer &) = delete;

    // Queries read so far.
    int queries() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace nameserver
