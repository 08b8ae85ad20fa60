#pragma once

#include "Sockets.h"

#include <cstring>

namespace bass {

// The address a socket was connected to, kept so that the socket is handed over only to a
// transfer that asks for the same one.
class PeerAddress {
  public:
    // False, and nothing kept, when the address does not fit.
    bool keep(const sockaddr *address, unsigned int length) {
        if (length > sizeof address_) {
            return false;
        }
        std::memcpy(&address_, address, length);
        length_ = length;
        return true;
    }
    bool is(const sockaddr *address, unsigned int length) const {
        return length_ != 0 && length == length_ && std::memcmp(&address_, address, length) == 0;
    }

  private:
    sockaddr_storage address_{};
    unsigned int length_ = 0;
};

} // namespace bass
