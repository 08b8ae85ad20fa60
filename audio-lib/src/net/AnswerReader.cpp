/*
 * Sorts a server's answer into audio, playlist or failure while it arrives. The caller passes on
 * the address, the header lines, the body chunks and the end of the transfer, and each step
 * returns the kind known so far. Body text is held in body_ until decide can tell; a playlist
 * stays Undecided until end has its whole text. Once the kind is settled, later headers and chunks
 * leave it alone, and failures go through fail, which keeps audio as audio.
 */
#include "net/AnswerReader.h"

#include "Bass.h"
#include "net/AsciiText.h"
#include "net/ParseNumber.h"
#include "net/UrlCheck.h"

namespace bass::net {

namespace {

// Enough of a body's start to recognise "[playlist]" or "#EXTM3U" behind a BOM and blanks.
constexpr std::size_t sniffBytes = 64;
// A larger icy-metaint is no stream's: such a header is taken for no metadata at all.
constexpr std::size_t maxMetaint = 9'999'999;

// Types that are plainly audio need no look at the body to rule out a playlist.
bool isAudioType(std::string_view type) {
    // Asked with the type alone, so that an "audio/" type which itself stands for a playlist is
    // not taken for audio.
    return (startsWithNoCase(type, "audio/") || startsWithNoCase(type, "application/ogg")) &&
           detectPlaylist(type, "", "") == PlaylistKind::None;
}

bool isTextType(std::string_view type) {
    return startsWithNoCase(type, "text/") || startsWithNoCase(type, "application/xhtml") ||
           startsWithNoCase(type, "application/json") || startsWithNoCase(type, "application/xml");
}

int errorOf(TransferEnd how, long status, bool headersComplete) {
    switch (how) {
    case TransferEnd::Complete:
        return BASS_OK;
    case TransferEnd::Aborted:
        return BASS_ERROR_ABORTED;
    case TransferEnd::TimedOut:
        return BASS_ERROR_TIMEOUT;
    case TransferEnd::HostNotFound:
        return BASS_ERROR_NONET;
    case TransferEnd::NotHttp:
        return BASS_ERROR_PROTOCOL;
    case TransferEnd::ErrorStatus:
        // The status matters only here: 401, 403 and 407 mean access was denied, while a 404, say,
        // is a plain failure to open.
        return status == 401 || status == 403 || status == 407 ? BASS_ERROR_DENIED
                                                               : BASS_ERROR_FILEOPEN;
    case TransferEnd::OutOfMemory:
        // libcurl refuses a header line over 100 KiB as "out of memory": that is a broken
        // answer, not a lack of memory.
        return headersComplete ? BASS_ERROR_MEM : BASS_ERROR_FILEFORM;
    case TransferEnd::BrokenAnswer:
        return BASS_ERROR_FILEFORM;
    case TransferEnd::NoConnection:
        break;
    }
    return BASS_ERROR_FILEOPEN;
}

} // namespace

int AnswerReader::addressError(std::string_view url) {
    return isStreamAddress(url) ? BASS_OK : BASS_ERROR_PROTOCOL;
}

AnswerReader::Kind AnswerReader::request(std::string_view url) {
    if (const int code = addressError(url); code != BASS_OK) {
        return failWith(code);
    }
    return kind_;
}

AnswerReader::Kind AnswerReader::header(std::string_view line) {
    // Lines that come after the decision are not added, so the headers stay those the decision was
    // based on.
    if (kind_ == Kind::Undecided && !headers_.add(line)) {
        return failWith(BASS_ERROR_FILEFORM);
    }
    return kind_;
}

AnswerReader::Kind AnswerReader::body(std::string_view chunk, std::string_view url) {
    if (kind_ != Kind::Undecided) {
        return kind_;
    }
    // The chunk that settles the matter is held as well, so for audio the caller gets it from
    // takeHeldAudio and must not play it a second time.
    body_.append(chunk);
    if (playlistKind_ == PlaylistKind::None) {
        decide(url, false);
    }
    // Checked after decide, as the very chunk that reveals a playlist may already exceed the
    // limit. Exactly 65536 bytes still pass.
    if (playlistKind_ != PlaylistKind::None && body_.size() > maxPlaylistBytes) {
        return failWith(BASS_ERROR_FILEFORM);
    }
    return kind_;
}

AnswerReader::Kind AnswerReader::end(TransferEnd how, long status, std::string_view url) {
    if (kind_ == Kind::Failed || kind_ == Kind::Playlist) {
        return kind_;
    }
    // A playlist cut short fails here even if some entries have arrived, since its text is read
    // only after a complete transfer.
    if (how != TransferEnd::Complete) {
        const int code = errorOf(how, status, headers_.complete());
        if (kind_ == Kind::Audio) {
            // Audio already handed out remains valid; the code only records why the stream
            // stopped.
            error_ = code;
            return kind_;
        }
        return failWith(code);
    }
    if (kind_ == Kind::Undecided && playlistKind_ == PlaylistKind::None) {
        if (body_.empty()) {
            return failWith(BASS_ERROR_FILEFORM);
        }
        // A body under 64 bytes may still be undecided; with no more to come, it is judged on what
        // there is.
        decide(url, true);
    }
    // Still Undecided at this point means that a playlist was recognised and its text is now
    // complete.
    return kind_ == Kind::Undecided ? readPlaylist(url) : kind_;
}

void AnswerReader::fail(int code) {
    error_ = code;
    if (kind_ != Kind::Audio) {
        kind_ = Kind::Failed;
    }
}

std::size_t AnswerReader::metaint() const {
    // A missing header is parsed as empty text, and a value that parseNumber does not accept
    // becomes 0, which stands for no metadata.
    return parseNumber<std::size_t>(headers_.value("icy-metaint").value_or(""), 0, maxMetaint)
        .value_or(0);
}

void AnswerReader::decide(std::string_view url, bool bodyEnded) {
    const std::string_view type = headers_.value("content-type").value_or("");
    // With no content type, a first chunk of 10 bytes waits for more, while "audio/mpeg" is
    // settled at once.
    if (!isAudioType(type) && body_.size() < sniffBytes && !bodyEnded) {
        return;
    }
    // Playlists are looked for before text types are refused, because a playlist may well be
    // served as text/plain.
    playlistKind_ = detectPlaylist(type, url, body_);
    if (playlistKind_ != PlaylistKind::None) {
        if (!allowPlaylist_) {
            failWith(BASS_ERROR_FILEFORM);
        }
        return;
    }
    // Other text, such as an HTML page sent with a success status, would only be noise if played.
    if (isTextType(type)) {
        failWith(BASS_ERROR_FILEFORM);
        return;
    }
    kind_ = Kind::Audio;
}

AnswerReader::Kind AnswerReader::readPlaylist(std::string_view url) {
    const std::vector<std::string> listed = parsePlaylist(playlistKind_, body_);
    // An empty list means the text is no usable playlist; entries that all fail to resolve give
    // the protocol error below instead.
    if (listed.empty()) {
        return failWith(BASS_ERROR_FILEFORM);
    }
    for (const std::string &entry : listed) {
        // Entries that do not resolve are skipped, so one bad line does not spoil the others, and
        // the order is kept.
        if (auto address = resolveEntry(url, entry)) {
            entries_.push_back(std::move(*address));
        }
    }
    if (entries_.empty()) {
        return failWith(BASS_ERROR_PROTOCOL);
    }
    kind_ = Kind::Playlist;
    return kind_;
}

AnswerReader::Kind AnswerReader::failWith(int code) {
    fail(code);
    return kind_;
}

} // namespace bass::net
