/*
 * Makes a uniquely named directory under the system's temporary directory and removes the whole
 * tree again on destruction.
 */
#include "TempDir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace loopback {

TempDir::TempDir(const std::string &prefix) {
    std::error_code code;
    std::filesystem::path base = std::filesystem::temp_directory_path(code);
    if (code) {
        base = "/tmp";
    }
    std::string pattern = (base / (prefix + "-XXXXXX")).string();
    // mkdtemp fills in the six X's inside the string itself. On failure path_ stays empty, which
    // tells the destructor to remove nothing.
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = "cannot make a directory like " + pattern + ": " + std::strerror(errno);
        return;
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
}

} // namespace loopback
