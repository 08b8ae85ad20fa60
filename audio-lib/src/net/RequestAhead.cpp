/*
 * Decides which remembered address is asked for early and what becomes of that request. A null
 * memory_ switches both recall and remembering off, so the constructor stores null for a stream
 * that does not follow playlists.
 */
#include "net/RequestAhead.h"

#include "Bass.h"
#include "net/AnswerReader.h"

namespace bass::net {

RequestAhead::RequestAhead(AddressMemory *memory, bool followsPlaylist, std::string playlist,
                           std::string file)
    : memory_(followsPlaylist ? memory : nullptr), playlist_(std::move(playlist)),
      file_(std::move(file)) {}

std::optional<std::string> RequestAhead::address() const {
    if (memory_ == nullptr) {
        return std::nullopt;
    }
    auto address = memory_->recall(playlist_, file_);
    // A remembered address has to pass the address check again before it is used.
    if (!address || AnswerReader::addressError(*address) != BASS_OK) {
        return std::nullopt;
    }
    return address;
}

RequestAhead::Use RequestAhead::use(std::string_view entry, std::string_view ahead,
                                    bool aheadFailed) {
    if (entry != ahead) {
        return Use::Keep;
    }
    return aheadFailed ? Use::Close : Use::Take;
}

void RequestAhead::started(const std::string &entry) const {
    if (memory_ != nullptr) {
        memory_->remember(playlist_, entry, file_);
    }
}

} // namespace bass::net
