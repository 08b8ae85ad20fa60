#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bass::net {

// Collects the status and header lines of an HTTP or ICY answer as libcurl's header callback
// hands them over, one line at a time with its line end. A status line (one that starts with
// "HTTP/" or "ICY") starts a new answer, so after redirects only the last answer's lines remain.
class HeaderLines {
  public:
    static constexpr std::size_t maxLine = 8 * 1024;
    static constexpr std::size_t maxTotal = 64 * 1024;

    // False when the line or the answer's headers exceed the limits (each line counted with its
    // line end); the answer is then unusable.
    bool add(std::string_view line);

    bool complete() const { return complete_; } // the empty line that ends the headers was seen
    bool isIcy() const;                         // the status line starts with "ICY"

    // The first header with this name (case-insensitive), its value trimmed of blanks.
    std::optional<std::string_view> value(std::string_view name) const;

    // The status line and the header lines without line ends, each followed by a NUL, the list
    // ended by one more NUL.
    std::string tagList() const;

  private:
    std::vector<std::string> lines_;
    std::size_t total_ = 0;
    bool complete_ = false;
};

} // namespace bass::net
