// The main of the GoogleTest programs run under Wine: as tests/support's, they talk to servers
// on this machine only, whatever the environment's proxy says.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv) {
    // An empty value removes the variable.
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        _putenv_s(name, "");
    _putenv_s("no_proxy", "*");
    _putenv_s("NO_PROXY", "*");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
