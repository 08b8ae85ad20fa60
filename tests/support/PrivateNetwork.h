#pragma once

#include <cstdlib>
#include <cstring>

namespace testsupport {

// True inside the network namespace of tests/network/with-private-network.sh, where the test may
// listen on any loopback port, port 53 included, and the system's resolver asks 127.0.0.1.
inline bool inPrivateNetwork() {
    const char *flag = std::getenv("DIZOD_PRIVATE_NETWORK");
    return flag != nullptr && std::strcmp(flag, "1") == 0;
}

} // namespace testsupport
