#include "net/HeaderLines.h"

namespace bass::net {

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[i]) != lower(prefix[i])) {
            return false;
        }
    }
    return true;
}

bool isStatusLine(std::string_view line) {
    return line.starts_with("HTTP/") || line.starts_with("ICY ");
}

std::string_view trimBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

} // namespace

bool HeaderLines::add(std::string_view line) {
    if (line.size() > maxLine) {
        return false;
    }
    const auto wireSize = line.size();
    if (line.ends_with('\n')) {
        line.remove_suffix(line.ends_with("\r\n") ? 2 : 1);
    }
    if (isStatusLine(line)) {
        lines_.clear();
        total_ = 0;
        complete_ = false;
    } else if (complete_) {
        // Trailers after the end of the headers belong to no answer we read.
        return true;
    }
    if (total_ + wireSize > maxTotal) {
        return false;
    }
    total_ += wireSize;
    if (line.empty()) {
        complete_ = true;
    } else {
        lines_.emplace_back(line);
    }
    return true;
}

bool HeaderLines::isIcy() const {
    // Every status line clears what came before it, so only the first line can be one.
    return !lines_.empty() && lines_.front().starts_with("ICY ");
}

int HeaderLines::status() const {
    if (lines_.empty() || !isStatusLine(lines_.front())) {
        return 0;
    }
    const std::string_view line = lines_.front();
    const auto blank = line.find(' ');
    if (blank == std::string_view::npos || line.size() < blank + 4) {
        return 0;
    }
    const auto code = line.substr(blank + 1, 3);
    if ((line.size() > blank + 4 && line[blank + 4] != ' ') ||
        code.find_first_not_of("0123456789") != std::string_view::npos) {
        return 0;
    }
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

std::optional<std::string_view> HeaderLines::value(std::string_view name) const {
    for (const std::string_view line : lines_) {
        if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name) &&
            !isStatusLine(line)) {
            return trimBlanks(line.substr(name.size() + 1));
        }
    }
    return std::nullopt;
}

std::string HeaderLines::tagList() const {
    std::string list;
    for (const auto &line : lines_) {
        list += line;
        list += '\0';
    }
    list += '\0';
    return list;
}

} // namespace bass::net
