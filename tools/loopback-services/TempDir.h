#pragma once

#include <filesystem>
#include <string>

namespace loopback {

// A fresh private directory (mode 0700) removed with everything in it on destruction.
class TempDir {
  public:
    explicit TempDir(const std::string &prefix);
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // Empty when the directory could not be made; error() says why.
    const std::filesystem::path &path() const { return path_; }
    const std::string &error() const { return error_; }

  private:
    std::filesystem::path path_;
    std::string error_;
};

} // namespace loopback
