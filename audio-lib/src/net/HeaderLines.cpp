#include "net/HeaderLines.h"

#include "net/AsciiText.h"

namespace bass::net {

namespace {

bool isStatusLine(std::string_view line) {
    return line.starts_with("HTTP/") || line.starts_with("ICY ");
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

std::optional<std::string_view> HeaderLines::value(std::string_view name) const {
    for (const std::string_view line : lines_) {
        if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name) &&
            !isStatusLine(line)) {
            return trim(line.substr(name.size() + 1));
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
