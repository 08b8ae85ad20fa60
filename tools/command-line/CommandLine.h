#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tools {

// The text as a whole number from lowest to highest, or nothing.
std::optional<int> wholeNumber(std::string_view text, int lowest, int highest);

// Walks a tool's arguments one at a time: flags, options that take the next argument as their
// value, and values that must be whole numbers in a range. The first problem found is kept as the
// reason, which each tool reports in its own way, and ends the walk.
class CommandLine {
  public:
    CommandLine(int argc, char **argv) : argc_(argc), argv_(argv) {}

    // Moves to the next argument; false at the end or once something was wrong.
    bool next();
    const std::string &argument() const { return argument_; }
    bool is(std::string_view name) const { return argument_ == name; }

    // The current option's value, the argument after it.
    std::optional<std::string> value();
    // The value as a whole number from lowest to highest.
    std::optional<int> number(int lowest, int highest);

    // Ends the walk with this reason, unless an earlier one stands.
    void fail(std::string reason);
    void unknown() { fail("unknown option '" + argument_ + "'"); }
    bool failed() const { return !error_.empty(); }
    const std::string &error() const { return error_; }

  private:
    int argc_;
    char **argv_;
    int index_ = 0;
    std::string argument_;
    std::string error_;
};

} // namespace tools
