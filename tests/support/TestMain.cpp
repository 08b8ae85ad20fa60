// The main of the GoogleTest programs built for Linux (those built for Windows and run under Wine
// have tests/windows/WindowsTestMain.cpp): they talk to servers on this machine only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char **argv) {
    // The player's empty proxy text means "the environment's proxy"; every server here is local,
    // whatever its name.
    for (const char *name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        unsetenv(name);
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    // The player keeps stream addresses in the cache folder: never the real user's. Programs the
    // tests start inherit it.
    std::string cache = (std::filesystem::temp_directory_path() / "dizod-cache-XXXXXX").string();
    if (mkdtemp(cache.data()) == nullptr)
        return 1;
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);
    return status;
}
