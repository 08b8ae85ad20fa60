// A radio station on 127.0.0.1 for tests and demos: serves an MP3 file as an endless ICY stream,
// the PLS and M3U playlists that point to it, and on request the ways real servers go wrong.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stationsim {

// The stream's status line: "ICY 200 OK" as old SHOUTcast servers send it, or "HTTP/1.0 200 OK"
// as Icecast does.
enum class Answer { Icy, Http };

enum class Fault {
    None,
    // Any path: the request is read and never answered; the socket stays open until the station
    // stops or the client leaves.
    NeverAnswer,
    // The stream is answered normally, then closed after `dropAfter` bytes of body (audio and
    // metadata together).
    DropAfterBytes,
    // The stream is answered normally, then closed once `dropAfterTime` has passed since its
    // answer began.
    DropAfterTime,
    // Any path: "HTTP/1.0 200 OK" with a small text/html page, then the connection closes.
    NotAudio,
    // Every metadata block is the longest the protocol allows (length byte 255), filled with
    // random bytes and no NUL.
    BadMetadata,
    // Random bytes labelled audio/mpeg instead of the MP3 file.
    RandomAudio,
    // Any path: the status line, then one more header line every 100 ms and never the blank line
    // that ends them.
    EndlessHeaders,
    // Any path: "HTTP/1.0 <errorStatus>" with a short text body.
    ErrorStatus,
    // /a and /b answer 302 to each other, every other path 302 to itself.
    RedirectLoop,
    // Every metadata block is the longest the protocol allows, sent at every interval even when
    // unchanged: the current text padded with blanks to 4080 bytes.
    FullMetadata,
    // The stream's head at once, then its body one byte every 50 ms.
    SlowDrip,
};

struct StationConfig {
    Answer answer = Answer::Icy;
    // Bare MP3 frames looped byte for byte; required unless the fault sends no audio from a file
    // (RandomAudio, NotAudio, EndlessHeaders, ErrorStatus, RedirectLoop).
    std::string mp3File;
    // Sent as icy-br and used as the pace of the stream after the burst.
    int bitrateKbps = 128;
    // Raw header lines sent in this order, so odd spellings and repeats reach the client as given.
    std::vector<std::string> nameHeaders = {"icy-name:Dizod Evod Erizud"};
    std::vector<std::string> extraHeaders;
    bool sendBitrateHeader = true;
    // Audio bytes between metadata blocks; 0 sends no metadata and, unless `metaintHeader` is set,
    // no icy-metaint header. Blocks are sent only to clients that asked with "Icy-MetaData: 1".
    std::size_t metaint = 8192;
    // StreamTitle values, the first one current at start.
    std::vector<std::string> titles = {"Tone - First"};
    // With a non-zero interval the current title moves on to the next of `titles` (cycling) on
    // this schedule.
    std::chrono::milliseconds titleInterval{0};
    // Sent at once when a client connects, as Icecast's burst fills a player's buffer quickly:
    // the file's start, or on the live stream the audio just before the live position.
    std::size_t burstBytes = 64 * 1024;
    // One live stream that every listener shares, as Icecast plays it (see Station); otherwise
    // each listener gets the file from its start, its burst at once, then the rest at the pace.
    bool live = false;
    // On the live stream, each listener's metadata blocks fall where the stream's position is a
    // multiple of metaint, the same places for every listener: a title set now comes at a place
    // a test can tell from liveAudioPosition().
    bool alignMetadata = false;
    Fault fault = Fault::None;
    std::size_t dropAfter = 0;
    std::chrono::milliseconds dropAfterTime{0};
    // Status code and reason for Fault::ErrorStatus and the failed stream requests below.
    std::string errorStatus = "403 Forbidden";
    // The first this many requests for /stream are answered with errorStatus, as by a mount whose
    // source has not come yet.
    int failedStreamRequests = 0;
    // Sent as the icy-metaint value in place of `metaint`, which still sets where metadata really
    // comes (none at 0): a header that lies or makes no sense.
    std::optional<std::string> metaintHeader;
    // The addresses /listen.pls and /listen.m3u list, in order; empty lists this station's stream.
    std::vector<std::string> playlistEntries;
    // The playlists are padded to at least this many bytes with comment lines before their
    // entries.
    std::size_t playlistBytes = 0;
    // A long link: an answer begins a round trip after its request came, and no sooner than two
    // after its connection was accepted (TCP's handshake, then the request and the answer), as a
    // client far away sees it.
    std::chrono::milliseconds roundTrip{0};
    // A link slower than the stream for a while: from `after` into each stream connection, for
    // `lasting`, the stream's body goes out at `share` of its bitrate; then the station sends what
    // has queued up meanwhile as fast as the client takes it, as a real server's queue does.
    struct SlowLink {
        std::chrono::milliseconds after{0};
        std::chrono::milliseconds lasting{0};
        double share = 1.0;
    };
    std::optional<SlowLink> slowLink;
    // A connection that sends no whole request within this time is closed, as Icecast's header
    // time-out closes it.
    std::chrono::milliseconds requestTimeout{5000};
};

// Serves until destroyed. One listener thread and one thread per connection; the destructor
// wakes and joins all of them promptly, whatever the clients are doing.
//
// A live station plays one stream that every /stream listener shares, as Icecast does: from
// the station's start its live position moves on at the bitrate through the looped file, and a
// new listener gets at once the burst just before the live position (less while the stream, or
// its source since a restart, has produced less), then the audio as it is produced. Position P
// is byte P of the looped file, counted after a restart from the frame where the returning
// source began.
class Station {
  public:
    // Binds 127.0.0.1 only; port 0 picks a free port. Throws std::runtime_error when the MP3 file
    // cannot be read, the bitrate is not positive or the port cannot be bound.
    explicit Station(StationConfig config, std::uint16_t port = 0);
    ~Station();
    Station(const Station &) = delete;
    Station &operator=(const Station &) = delete;

    std::uint16_t port() const;
    std::string url(std::string_view path) const; // "http://127.0.0.1:<port><path>"
    std::string streamUrl() const;                // "http://127.0.0.1:<port>/stream"
    std::string plsUrl() const;                   // "http://127.0.0.1:<port>/listen.pls"
    std::string m3uUrl() const;                   // "http://127.0.0.1:<port>/listen.m3u"

    // The metadata blocks of audio produced from now on carry StreamTitle='<title>';: every
    // client's next block, unless it is still sending older audio (a burst, or what queued up in a
    // stall), whose blocks carry the titles of their own time.
    void setTitle(std::string title);
    // The same with exactly this text, for odd metadata: quotes, semicolons, UTF-8, no StreamTitle
    // at all.
    void setRawMetadata(std::string text);

    // Clients currently connected to /stream.
    int streamClients() const;
    // Requests read so far, on any path.
    int requests() const;
    // Connections accepted so far, and those of them that have ended without a whole request
    // (the client left, or the request time-out closed them).
    int connections() const;
    int connectionsWithoutRequest() const;
    // In the order they happened: "request <path>" as each request is read, "answer <path>" as
    // its answer begins to go out.
    std::vector<std::string> events() const;

    // Audio bytes the live stream has produced since the station started, its source's outages
    // included: bitrateKbps × 125 bytes a second, so divided by that rate it is the station's
    // time.
    std::uint64_t liveAudioPosition() const;

    // Faults on demand, from any thread while listeners play.
    //
    // Every current /stream connection is reset (SO_LINGER 0, then close), as a dropped route or
    // `ss -K` cuts it; later connections are served as usual.
    void cutListeners();
    // Current /stream listeners get no byte for `duration` and their connections stay open;
    // then each gets what it missed at once, as TCP delivers what queued during a blackout, and
    // goes on at the live pace. Bytes already handed to the socket before the stall still
    // arrive. With `newConnectionsToo` the whole path is silent: connections made meanwhile are
    // accepted and get no byte of their answer until the stall ends; without it they are served
    // at once.
    void stallListeners(std::chrono::milliseconds duration, bool newConnectionsToo = false);
    // The source goes away for `outage`: every current /stream listener is closed and /stream is
    // answered "404 Not Found" meanwhile, as Icecast answers for a mount without a source. On the
    // live stream the position moves on unheard, and the returning source starts on an MP3 frame
    // of the file, as a new encoder does, so a burst then holds only audio produced since.
    void restartSource(std::chrono::milliseconds outage);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A 127.0.0.1 port with nothing listening on it, for refused-connection tests.
std::uint16_t closedPort();

} // namespace stationsim
