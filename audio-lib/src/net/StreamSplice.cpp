#include "StreamSplice.h"

#include <algorithm>
#include <functional>

namespace bass::net {

namespace {

// A stream of repeated bytes (digital silence, say) matches at many places; beyond this many
// the match tells nothing anyway.
constexpr std::size_t maxCandidates = 64;

} // namespace

StreamSplice::StreamSplice(AudioSink onAudio, JoinSink onJoin, MetaSink onMeta)
    : onAudio_(std::move(onAudio)), onJoin_(std::move(onJoin)), onMeta_(std::move(onMeta)) {}

void StreamSplice::reconnected() {
    pending_.clear();
    pendingMeta_.clear();
    candidates_.clear();
    searched_ = false;
    if (kept_.size() > keptBytes) {
        kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(keptBytes));
    }
    // With nothing kept there is nothing to repeat: the new audio is simply the stream's.
    matching_ = !kept_.empty();
}

void StreamSplice::feed(std::span<const std::uint8_t> data) {
    if (!matching_) {
        pass(data);
        return;
    }
    pending_.insert(pending_.end(), data.begin(), data.end());
    if (!searched_) {
        if (pending_.size() < keyBytes) {
            return;
        }
        findCandidates();
    }
    settle();
}

void StreamSplice::feedMeta(std::string_view text) {
    if (matching_) {
        pendingMeta_.push_back({pending_.size(), std::string(text)});
    } else {
        onMeta_(text);
    }
}

void StreamSplice::passPending(std::size_t from) {
    // Moved out first: what is passed on may be matched no more, and pending_ is free again.
    const std::vector<std::uint8_t> audio = std::move(pending_);
    const std::vector<HeldMeta> meta = std::move(pendingMeta_);
    pending_.clear();
    pendingMeta_.clear();
    const std::span<const std::uint8_t> all(audio);
    std::size_t at = from;
    const HeldMeta *overlapped = nullptr;
    for (const HeldMeta &block : meta) {
        // Inside the overlap: a server's burst carries the title it has now, which may have
        // changed since the old connection's last block; the latest of them holds from where the
        // new audio begins.
        if (block.offset < from) {
            overlapped = &block;
            continue;
        }
        if (overlapped != nullptr) {
            onMeta_(overlapped->text);
            overlapped = nullptr;
        }
        pass(all.subspan(at, block.offset - at));
        at = block.offset;
        onMeta_(block.text);
    }
    if (overlapped != nullptr) {
        onMeta_(overlapped->text);
    }
    pass(all.subspan(at));
}

void StreamSplice::stopMatching() {
    if (!matching_ || pending_.empty()) {
        return;
    }
    if (!searched_) {
        findCandidates();
    }
    if (!settle()) {
        join();
    }
}

void StreamSplice::pass(std::span<const std::uint8_t> data) {
    if (data.empty()) {
        return;
    }
    keep(data);
    onAudio_(data);
}

void StreamSplice::keep(std::span<const std::uint8_t> data) {
    kept_.insert(kept_.end(), data.begin(), data.end());
    // Trimmed in large steps, so that each byte is moved about once.
    if (kept_.size() > 2 * keptBytes) {
        kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(keptBytes));
    }
}

void StreamSplice::findCandidates() {
    searched_ = true;
    const std::size_t keyLength = std::min(keyBytes, pending_.size());
    // Overlaps at least as long as the key: the key found inside what was kept, searched from
    // the end, so that the shortest come first.
    const auto keyEnd = pending_.rend();
    const auto keyBegin = keyEnd - static_cast<std::ptrdiff_t>(keyLength);
    const std::boyer_moore_horspool_searcher searcher(keyBegin, keyEnd);
    for (auto at = kept_.rbegin(); candidates_.size() < maxCandidates;) {
        at = std::search(at, kept_.rend(), searcher);
        if (at == kept_.rend()) {
            break;
        }
        // `at` is the key's last byte, seen from the end.
        candidates_.push_back({static_cast<std::size_t>(at - kept_.rbegin()) + keyLength, 0});
        ++at;
    }
    // Shorter ones: the end of what was kept is the start of the key.
    const std::size_t longestShort = std::min(keyLength - 1, kept_.size());
    for (std::size_t overlap = longestShort;
         overlap >= minOverlapBytes && candidates_.size() < maxCandidates; --overlap) {
        if (std::equal(kept_.end() - static_cast<std::ptrdiff_t>(overlap), kept_.end(),
                       pending_.begin())) {
            candidates_.push_back({overlap, overlap});
        }
    }
    std::ranges::sort(candidates_, {}, &Candidate::overlap);
}

bool StreamSplice::settle() {
    std::erase_if(candidates_, [this](Candidate &candidate) {
        const std::size_t upTo = std::min(candidate.overlap, pending_.size());
        if (candidate.checked < upTo) {
            const auto keptFrom = kept_.end() - static_cast<std::ptrdiff_t>(candidate.overlap) +
                                  static_cast<std::ptrdiff_t>(candidate.checked);
            if (!std::equal(pending_.begin() + static_cast<std::ptrdiff_t>(candidate.checked),
                            pending_.begin() + static_cast<std::ptrdiff_t>(upTo), keptFrom)) {
                return true;
            }
            candidate.checked = upTo;
        }
        return false;
    });
    if (candidates_.empty()) {
        join();
        return true;
    }
    // The shortest is the only one that can be confirmed yet: a longer one needs more bytes.
    const Candidate &shortest = candidates_.front();
    if (shortest.checked < shortest.overlap) {
        return false;
    }
    matching_ = false;
    const std::size_t overlap = shortest.overlap;
    candidates_.clear();
    passPending(overlap);
    return true;
}

void StreamSplice::join() {
    matching_ = false;
    candidates_.clear();
    kept_.clear();
    onJoin_();
    passPending(0);
}

} // namespace bass::net
