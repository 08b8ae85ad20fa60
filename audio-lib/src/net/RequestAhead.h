#pragma once

#include "net/AddressMemory.h"

#include <optional>
#include <string>
#include <string_view>

namespace bass::net {

// The stream address a playlist named last time (AddressMemory.h) is asked for beside the
// playlist's own request: when the playlist names it again, its entry goes on from that request,
// already under way, a round trip sooner on a real link; otherwise the request is closed and the
// playlist is followed as before. These are the decisions around that request; the download holds
// the request itself.
class RequestAhead {
  public:
    // What a playlist's entry does with the request sent ahead.
    enum class Use {
        // The entry goes on from it.
        Take,
        // It is for another address: it stays for a later entry, and this one is asked for anew.
        Keep,
        // It is for this entry but has failed or ended: it is closed, and the entry asked for anew.
        Close,
    };

    // Nothing is sent ahead or remembered without a memory, or for a stream that does not follow
    // playlists. `file` keeps the memory across runs (empty: none).
    RequestAhead(AddressMemory *memory, bool followsPlaylist, std::string playlist,
                 std::string file);

    // The address to ask for beside the playlist: the one remembered for it, when it is one that
    // may be asked for.
    std::optional<std::string> address() const;
    // For the entry `entry`, with the request sent ahead for `ahead`.
    static Use use(std::string_view entry, std::string_view ahead, bool aheadFailed);
    // The audio of an entry has started: the playlist names it, and it is asked for ahead next
    // time.
    void started(const std::string &entry) const;

  private:
    AddressMemory *memory_;
    std::string playlist_;
    std::string file_;
};

} // namespace bass::net
