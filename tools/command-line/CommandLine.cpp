/*
 * Steps through argv by one index that both next() and value() advance, so an option's value is
 * consumed and does not come up as an argument itself; once an error is recorded, neither moves
 * on.
 */
#include "CommandLine.h"

#include <charconv>

namespace tools {

std::optional<int> wholeNumber(std::string_view text, int lowest, int highest) {
    int parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars stops at the first character it cannot use, so the end check turns down "12x",
    // and a number too large for int arrives as an error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        parsed < lowest || parsed > highest) {
        return std::nullopt;
    }
    return parsed;
}

bool CommandLine::next() {
    if (failed() || index_ + 1 >= argc_) {
        return false;
    }
    argument_ = argv_[++index_];
    return true;
}

std::optional<std::string> CommandLine::value() {
    if (failed()) {
        return std::nullopt;
    }
    if (index_ + 1 >= argc_) {
        fail(argument_ + " needs a value");
        return std::nullopt;
    }
    return std::string(argv_[++index_]);
}

std::optional<int> CommandLine::number(int lowest, int highest) {
    const std::string option = argument_;
    const auto text = value();
    if (!text) {
        return std::nullopt;
    }
    const auto parsed = wholeNumber(*text, lowest, highest);
    if (!parsed) {
        fail(option + " needs a number from " + std::to_string(lowest) + " to " +
             std::to_string(highest) + ", not '" + *text + "'");
    }
    return parsed;
}

void CommandLine::fail(std::string reason) {
    if (error_.empty()) {
        error_ = std::move(reason);
    }
}

} // namespace tools
