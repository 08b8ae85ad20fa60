#pragma once

#include "Lock.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bass::net {

// A playlist's address and the stream address it named.
using RememberedAddress = std::pair<std::string, std::string>;

// The stream address each playlist last named, so that the stream can be asked for beside the
// playlist instead of after it: a round trip sooner on a real link. Kept for the run and, in a
// file the program names, across runs. The file is outside input as a playlist is: each address
// must be an http or https address within the size limit, and a file that cannot be read, is too
// large or is not entirely well formed counts as empty and is replaced at the next change. It is
// written whole to a new file that then takes its name, so a reader never finds half of it.
class AddressMemory {
  public:
    static constexpr std::size_t maxEntries = 16;
    static constexpr std::size_t maxAddressLength = 2048;
    // A header line and the entries, each two addresses, a tab and a line end.
    static constexpr std::size_t maxFileBytes = 64 + maxEntries * (2 * maxAddressLength + 2);

    // The stream address last remembered for the playlist. `file` (empty: none) is read the
    // first time it is named.
    std::optional<std::string> recall(const std::string &playlist, const std::string &file);
    // The playlist named `stream`; the file is rewritten when it does not hold that already.
    // Addresses that fail the checks are not remembered; a file that cannot be written leaves the
    // memory for the run only.
    void remember(const std::string &playlist, const std::string &stream, const std::string &file);
    // Forgets the run's memory; the file is read again when next named.
    void clear();

  private:
    void useFileLocked(const std::string &file) REQUIRES(mutex_);

    Mutex mutex_;
    std::string file_ GUARDED_BY(mutex_);
    // The file holds exactly entries_.
    bool fileCurrent_ GUARDED_BY(mutex_) = false;
    std::vector<RememberedAddress> entries_ GUARDED_BY(mutex_); // the oldest first
};

// The file's text for the entries, and the entries of a text: nothing when the text is not
// entirely well formed or any address fails the checks.
std::string formatAddresses(const std::vector<RememberedAddress> &entries);
std::optional<std::vector<RememberedAddress>> parseAddresses(std::string_view text);

} // namespace bass::net
