/*
 * Remembers which stream address a playlist led to, in a small list kept oldest first and mirrored
 * in a text file. recall and remember both take the lock and first call useFileLocked, which
 * merges in the file's entries when the file name changes. remember then updates the list and
 * rewrites the file through formatAddresses and writeWhole, while parseAddresses is the strict
 * reverse used on loading. fileCurrent_ ties the two together: it records whether the file matches
 * the list, and so whether a write can be skipped.
 */
#include "net/AddressMemory.h"

#include "net/UrlCheck.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace bass::net {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view header = "stream addresses 1\n";

// Tabs and line breaks separate fields and entries in the file, so an address containing one could
// not be read back as written.
bool acceptable(std::string_view address) {
    return address.size() <= AddressMemory::maxAddressLength &&
           address.find_first_of("\t\r\n") == std::string_view::npos && isStreamAddress(address);
}

// Names are UTF-8 whatever the system's own encoding.
fs::path pathOf(const std::string &name) {
    return fs::path(std::u8string(name.begin(), name.end()));
}

std::optional<std::string> readBounded(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // One byte more than the limit of 64 + 16 * 4098 = 65632, so a file of exactly that size
    // differs from a longer one. A shorter file sets eofbit and failbit, not badbit, which is why
    // only bad() is tested.
    std::string text(AddressMemory::maxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad() || static_cast<std::size_t>(in.gcount()) > AddressMemory::maxFileBytes) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

bool writeWhole(const fs::path &file, const std::string &text) {
    std::error_code ignored;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ignored);
    }
    // A name of its own, as another program using the same file may be writing beside it.
    fs::path fresh = file;
    // Staying in the target's directory keeps the rename within one file system.
    fresh += ".new-" + std::to_string(std::random_device{}());
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes what is still buffered, so a full disk may show only now; the stream is
        // tested afterwards.
        out.close();
        if (!out) {
            fs::remove(fresh, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(fresh, file, error);
    if (error) {
        fs::remove(fresh, ignored);
        return false;
    }
    return true;
}

std::vector<RememberedAddress>::iterator entryOf(std::vector<RememberedAddress> &entries,
                                                 std::string_view playlist) {
    return std::find_if(entries.begin(), entries.end(),
                        [&](const RememberedAddress &entry) { return entry.first == playlist; });
}

} // namespace

std::string formatAddresses(const std::vector<RememberedAddress> &entries) {
    std::string text(header);
    for (const auto &[playlist, stream] : entries) {
        text += playlist + '\t' + stream + '\n';
    }
    return text;
}

std::optional<std::vector<RememberedAddress>> parseAddresses(std::string_view text) {
    if (text.size() > AddressMemory::maxFileBytes || !text.starts_with(header)) {
        return std::nullopt;
    }
    text.remove_prefix(header.size());
    std::vector<RememberedAddress> entries;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::size_t tab = text.find('\t');
        // Also catches a line without a tab: the tab found is then in a later line, or npos, which
        // is greater than any end. A second tab in the line lands in the stream part and fails
        // acceptable.
        if (end == std::string_view::npos || tab > end ||
            entries.size() == AddressMemory::maxEntries) {
            return std::nullopt;
        }
        const std::string_view playlist = text.substr(0, tab);
        // With the tab at 9 and the line end at 19, the stream starts at 10 and is 19 - 9 - 1 = 9
        // characters long.
        const std::string_view stream = text.substr(tab + 1, end - tab - 1);
        if (!acceptable(playlist) || !acceptable(stream)) {
            return std::nullopt;
        }
        entries.emplace_back(playlist, stream);
        text.remove_prefix(end + 1);
    }
    return entries;
}

std::optional<std::string> AddressMemory::recall(const std::string &playlist,
                                                 const std::string &file) {
    Lock lock(mutex_);
    useFileLocked(file);
    const auto found = entryOf(entries_, playlist);
    if (found == entries_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void AddressMemory::remember(const std::string &playlist, const std::string &stream,
                             const std::string &file) {
    if (!acceptable(playlist) || !acceptable(stream)) {
        return;
    }
    Lock lock(mutex_);
    useFileLocked(file);
    const auto found = entryOf(entries_, playlist);
    if (found != entries_.end()) {
        // An unchanged pair keeps its place and costs no write. If the file is not current,
        // perhaps after a failed write, the same pair goes on and tries to write again.
        if (found->second == stream && (file.empty() || fileCurrent_)) {
            return;
        }
        // Erased and appended again below, so a changed entry counts as the newest.
        entries_.erase(found);
    }
    entries_.emplace_back(playlist, stream);
    if (entries_.size() > maxEntries) {
        entries_.erase(entries_.begin());
    }
    fileCurrent_ = !file.empty() && writeWhole(pathOf(file), formatAddresses(entries_));
}

void AddressMemory::clear() {
    Lock lock(mutex_);
    entries_.clear();
    // Forgetting the name is what makes useFileLocked read the file again; the file itself stays
    // untouched.
    file_.clear();
    fileCurrent_ = false;
}

void AddressMemory::useFileLocked(const std::string &file) {
    // While the name stays the same the file is not read again, so changes made to it by another
    // program go unseen.
    if (file == file_) {
        return;
    }
    file_ = file;
    fileCurrent_ = false;
    if (file.empty()) {
        return;
    }
    const auto text = readBounded(pathOf(file));
    const auto stored = text ? parseAddresses(*text) : std::nullopt;
    if (!stored) {
        return;
    }
    // What this run has learnt already is newer than the file.
    std::vector<RememberedAddress> merged;
    const auto notLearnt = [&](const RememberedAddress &old) REQUIRES(mutex_) {
        return entryOf(entries_, old.first) == entries_.end();
    };
    std::copy_if(stored->begin(), stored->end(), std::back_inserter(merged), notLearnt);
    // The run's entries go last, as the newest, so trimming from the front drops the file's oldest
    // first: 12 kept from the file and 6 learnt make 18, and the first two go.
    merged.insert(merged.end(), entries_.begin(), entries_.end());
    if (merged.size() > maxEntries) {
        merged.erase(merged.begin(), merged.end() - maxEntries);
    }
    // Must be compared before the move empties merged. Any difference, even in order, leaves the
    // file to be rewritten by the next remember.
    fileCurrent_ = merged == *stored;
    entries_ = std::move(merged);
}

} // namespace bass::net
