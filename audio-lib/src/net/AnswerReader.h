#pragma once

#include "net/HeaderLines.h"
#include "net/Playlist.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bass::net {

// How the transport ended a transfer, in words of its own; the reader turns it into an error code.
enum class TransferEnd {
    Complete,     // the body ended as the server meant it to
    Aborted,      // the engine stopped the transfer
    TimedOut,     // no connection, no headers or no data within the timeout
    HostNotFound, // the host or proxy name is not known
    NotHttp,      // an address or redirect that is not http or https
    ErrorStatus,  // the final answer's status is 400 or above
    OutOfMemory,  // the transport ran out of memory, or refused an absurdly long header line
    BrokenAnswer, // the transport could not read the answer as HTTP or ICY
    NoConnection, // refused, reset, too many redirects or any other transport failure
};

// Reads the answer to a request for a stream as it comes, with no transport of its own: the header
// lines, the body's first chunks and how the transfer ended. It tells what the answer is: a
// playlist to follow, audio to play, or a failure with its error code (Bass.h).
class AnswerReader {
  public:
    enum class Kind {
        Undecided, // more of the answer is needed (a playlist's text is still coming, say)
        Playlist,  // the transfer ended with a playlist: its entries are known
        Audio,     // the rest of the body is audio; stays so whatever ends the transfer later
        Failed,    // error() says why
    };

    static constexpr std::size_t maxPlaylistBytes = 64 * 1024;

    explicit AnswerReader(bool allowPlaylist) : allowPlaylist_(allowPlaylist) {}

    // Whether an address may be asked for at all: BASS_OK for an absolute http or https address
    // with a host, BASS_ERROR_PROTOCOL otherwise. The same rule serves the caller's own address,
    // a redirect's and a playlist's entries.
    static int addressError(std::string_view url);

    // The address about to be asked for; Failed when addressError refuses it.
    Kind request(std::string_view url);
    // A status or header line with its line end, as the transport hands it over.
    Kind header(std::string_view line);
    // A chunk of the body while the answer is undecided or a playlist; once it is audio, the
    // caller takes the body itself. url: the address that gave the answer, after redirects.
    Kind body(std::string_view chunk, std::string_view url);
    // The transfer has ended; status is the final answer's HTTP status code.
    Kind end(TransferEnd how, long status, std::string_view url);
    // The caller could not take the answer (it ran out of memory, say): this code wins.
    void fail(int code);

    Kind kind() const { return kind_; }
    // Why the answer failed; for audio, why its transfer ended; else BASS_OK.
    int error() const { return error_; }
    const HeaderLines &headers() const { return headers_; }

    // Audio: the icy-metaint, 0 when the stream carries no metadata.
    std::size_t metaint() const;
    // Audio: the body read before the decision, which the caller plays first; empty afterwards.
    std::string takeHeldAudio() { return std::exchange(body_, {}); }
    // Playlist: its entries in order, made absolute against the playlist's address, never empty:
    // a playlist that lists no http or https address fails with BASS_ERROR_PROTOCOL.
    const std::vector<std::string> &playlistEntries() const { return entries_; }

  private:
    // Looks at the body held so far: decides once the content type or enough bytes tell.
    void decide(std::string_view url, bool bodyEnded);
    // A playlist's text is complete: its entries, or a failure when it lists none to ask for.
    Kind readPlaylist(std::string_view url);
    Kind failWith(int code);

    bool allowPlaylist_;
    Kind kind_ = Kind::Undecided;
    int error_ = 0;
    HeaderLines headers_;
    std::string body_; // held until decided, or the playlist's text
    // Known once the body shows a playlist; its text is collected until the transfer ends.
    PlaylistKind playlistKind_ = PlaylistKind::None;
    std::vector<std::string> entries_;
};

} // namespace bass::net
