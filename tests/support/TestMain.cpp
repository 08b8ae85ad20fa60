// The one main of the GoogleTest programs: they talk to servers on this machine only.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
    // The player's empty proxy text means "the environment's proxy"; every server here is local,
    // whatever its name.
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
