#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
    // The player's empty proxy option means the system's settings; tests talk to loopback only.
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
        unsetenv(name);
    }
    setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
