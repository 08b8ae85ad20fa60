#include "Download.h"

#include "Bass.h"
#include "ErrorFromException.h"
#include "LastError.h"
#include "net/MediaType.h"
#include "net/UrlCheck.h"

#include <algorithm>
#include <memory>

namespace bass {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t maxPlaylistBytes = 64 * 1024;
constexpr std::size_t maxEntriesTried = 16;
constexpr int playlistTimeouts = 2;
// Enough of a body's start to recognise "[playlist]" or "#EXTM3U" behind a BOM and blanks.
constexpr std::size_t sniffBytes = 64;
constexpr int pollMs = 200;
// Once the stream plays and the buffer holds a second or more, the socket is read at most this
// often: a live stream trickles in small packets, and taking each one as it comes would wake the
// thread dozens of times a second for nothing. Before that, data is taken as fast as it comes, so
// the buffer fills quickly.
constexpr auto readInterval = std::chrono::milliseconds(250);
constexpr auto firstReconnectPause = std::chrono::milliseconds(500);
constexpr auto lastReconnectPause = std::chrono::milliseconds(10000);

// Types that are plainly audio need no look at the body to rule out a playlist.
bool isAudioType(std::string_view type) {
    return (net::startsWithNoCase(type, "audio/") ||
            net::startsWithNoCase(type, "application/ogg")) &&
           net::detectPlaylist(type, "", "") == net::PlaylistKind::None;
}

bool isTextType(std::string_view type) {
    return net::startsWithNoCase(type, "text/") ||
           net::startsWithNoCase(type, "application/xhtml") ||
           net::startsWithNoCase(type, "application/json") ||
           net::startsWithNoCase(type, "application/xml");
}

int errorFromCurl(CURLcode code, long status) {
    switch (code) {
    case CURLE_OK:
        return BASS_OK;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return BASS_ERROR_NONET;
    case CURLE_OPERATION_TIMEDOUT:
        return BASS_ERROR_TIMEOUT;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return BASS_ERROR_PROTOCOL;
    case CURLE_HTTP_RETURNED_ERROR:
        return status == 401 || status == 403 || status == 407 ? BASS_ERROR_DENIED
                                                               : BASS_ERROR_FILEOPEN;
    case CURLE_OUT_OF_MEMORY:
        return BASS_ERROR_MEM;
    case CURLE_WEIRD_SERVER_REPLY:
        return BASS_ERROR_FILEFORM;
    default:
        return BASS_ERROR_FILEOPEN;
    }
}

} // namespace

// The state of one HTTP transfer, seen by libcurl's callbacks on the download thread.
struct Download::Transfer {
    Download *owner = nullptr;
    bool allowPlaylist = false;
    std::string url;
    net::HeaderLines headers;
    bool headersTooLarge = false;
    enum class Mode { Undecided, Playlist, Audio } mode = Mode::Undecided;
    std::string head; // body bytes held back until the answer's kind is known
    std::string playlistBody;
    net::PlaylistKind playlistKind = net::PlaylistKind::None;
    std::unique_ptr<net::IcyDemux> demux;
    curl_slist *aliases = nullptr;
    curl_slist *requestHeaders = nullptr;
    int error = 0; // set by a callback that stops the transfer
    bool paused = false;
    Clock::time_point lastData;
    Clock::time_point readAgainAt; // while throttled, the next time to take data

    // Decides what the answer is once enough of its body is seen. False stops the transfer.
    bool decide(bool bodyEnded) {
        const std::string type(headers.value("content-type").value_or(""));
        if (!isAudioType(type) && head.size() < sniffBytes && !bodyEnded) {
            return true;
        }
        const char *effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        const net::PlaylistKind kind =
            net::detectPlaylist(type, effective != nullptr ? effective : url, head);
        if (kind != net::PlaylistKind::None) {
            if (!allowPlaylist) {
                error = BASS_ERROR_FILEFORM;
                return false;
            }
            mode = Mode::Playlist;
            playlistKind = kind;
            playlistBody = std::move(head);
            return playlistBody.size() <= maxPlaylistBytes || fail(BASS_ERROR_FILEFORM);
        }
        if (isTextType(type)) {
            return fail(BASS_ERROR_FILEFORM);
        }
        mode = Mode::Audio;
        const auto metaint = headers.value("icy-metaint");
        demux = std::make_unique<net::IcyDemux>(metaint ? parseMetaint(*metaint) : 0);
        owner->listener_.audioHeaders(headers);
        std::string held = std::move(head);
        feedAudio(reinterpret_cast<const std::uint8_t *>(held.data()), held.size());
        return true;
    }

    bool fail(int code) {
        error = code;
        return false;
    }

    // An icy-metaint that is not a sane positive number means the stream has no metadata.
    static std::size_t parseMetaint(std::string_view text) {
        std::size_t value = 0;
        if (text.empty() || text.size() > 7) {
            return 0;
        }
        for (char c : text) {
            if (c < '0' || c > '9') {
                return 0;
            }
            value = value * 10 + static_cast<std::size_t>(c - '0');
        }
        return value;
    }

    void feedAudio(const std::uint8_t *data, std::size_t size) {
        demux->feed(
            std::span(data, size),
            [this](std::span<const std::uint8_t> audio) {
                owner->buffer_.write(audio);
                owner->listener_.audioData(audio);
            },
            [this](std::string_view text) { owner->listener_.metadata(text); });
    }

    // libcurl's callbacks run inside C code, which no exception may cross: a failure stops the
    // transfer with its error code instead.
    template <typename Body>
    static std::size_t guarded(void *user, std::size_t size, std::size_t count,
                               Body &&body) noexcept {
        auto *self = static_cast<Transfer *>(user);
        try {
            return body(*self, size * count);
        } catch (...) {
            self->error = errorFromException();
            return 0;
        }
    }

    static std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *user) {
        return guarded(user, size, count, [data](Transfer &self, std::size_t length) {
            return self.header(std::string_view(data, length));
        });
    }

    static std::size_t onBody(char *data, std::size_t size, std::size_t count, void *user) {
        return guarded(user, size, count, [data](Transfer &self, std::size_t length) {
            return self.body(data, length);
        });
    }

    std::size_t header(std::string_view line) {
        if (!headers.add(line)) {
            headersTooLarge = true;
            error = BASS_ERROR_FILEFORM;
            return 0;
        }
        return line.size();
    }

    std::size_t body(const char *data, std::size_t length) {
        lastData = Clock::now();
        switch (mode) {
        case Mode::Undecided:
            head.append(data, length);
            return decide(false) ? length : 0;
        case Mode::Playlist:
            if (playlistBody.size() + length > maxPlaylistBytes) {
                error = BASS_ERROR_FILEFORM;
                return 0;
            }
            playlistBody.append(data, length);
            return length;
        case Mode::Audio: {
            ByteBuffer &buffer = owner->buffer_;
            if (!buffer.hasRoom() || lastData < readAgainAt) {
                paused = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            feedAudio(reinterpret_cast<const std::uint8_t *>(data), length);
            if (owner->batchReads_ && buffer.buffered() > buffer.limit() / 5) {
                readAgainAt = lastData + readInterval;
            }
            return length;
        }
        }
        return 0;
    }

    CURL *easy = nullptr;
};

Download::Download(DownloadOptions options, ByteBuffer &buffer, DownloadListener &listener)
    : options_(std::move(options)), buffer_(buffer), listener_(listener),
      multi_(curl_multi_init()) {}

Download::~Download() {
    stop();
    curl_multi_cleanup(multi_);
}

void Download::start() {
    thread_ = std::thread([this] { run(); });
}

void Download::stop() {
    stop_ = true;
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Download::wake() {
    if (multi_ != nullptr) {
        curl_multi_wakeup(multi_);
    }
}

void Download::run() noexcept {
    markEngineThread("bass-download");
    threadId_ = std::this_thread::get_id();
    try {
        transferAll();
    } catch (...) {
        // The stream ends here: a connection attempt fails with the code, a playing stream's
        // decoder plays out what has come.
        listener_.failed(errorFromException());
        buffer_.finish();
    }
}

void Download::transferAll() {
    if (multi_ == nullptr) {
        listener_.failed(BASS_ERROR_MEM);
        return;
    }
    Outcome outcome = fetch(options_.url, options_.followPlaylist);
    if (outcome.isPlaylist) {
        outcome = followPlaylist(outcome);
    }
    if (!outcome.audioStarted) {
        listener_.failed(stop_ ? BASS_ERROR_ABORTED : outcome.error);
        return;
    }
    reconnect(outcome.effectiveUrl);
}

void Download::reconnect(const std::string &address) {
    auto wait = firstReconnectPause;
    while (!stop_ && listener_.ended() && pause(wait)) {
        const Outcome outcome = fetch(address, false);
        wait = outcome.audioStarted ? firstReconnectPause : std::min(wait * 2, lastReconnectPause);
    }
}

bool Download::pause(std::chrono::milliseconds duration) {
    const auto until = Clock::now() + duration;
    while (!stop_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            return true;
        }
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(left.count()), nullptr);
    }
    return false;
}

Download::Outcome Download::followPlaylist(const Outcome &playlist) {
    std::vector<std::string> entries =
        net::parsePlaylist(playlist.playlistKind, playlist.playlistBody);
    Outcome last;
    last.error = entries.empty() ? BASS_ERROR_FILEFORM : BASS_ERROR_PROTOCOL;
    std::size_t tried = 0;
    const auto started = Clock::now();
    for (const std::string &entry : entries) {
        // Each entry has its own timeout; a list of dead entries must not add them all up.
        if (stop_ || tried == maxEntriesTried ||
            (tried > 0 && Clock::now() - started > playlistTimeouts * options_.timeout)) {
            break;
        }
        const auto address = net::resolveEntry(playlist.effectiveUrl, entry);
        if (!address) {
            continue;
        }
        ++tried;
        last = fetch(*address, false);
        if (last.audioStarted) {
            break;
        }
    }
    return last;
}

CURL *Download::makeHandle(const std::string &url, Transfer &transfer) {
    CURL *easy = curl_easy_init();
    if (easy == nullptr) {
        return nullptr;
    }
    // Old servers answer "ICY 200 OK", which libcurl would otherwise take for HTTP/0.9.
    transfer.aliases = curl_slist_append(nullptr, "ICY 200 OK");
    transfer.requestHeaders = curl_slist_append(nullptr, "Icy-MetaData: 1");
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Without it, removing a handle whose name lookup is still running waits for the lookup, which
    // a slow or silent name server can make last far beyond any timeout; with it the lookup
    // thread is left to finish on its own.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, transfer.aliases);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.requestHeaders);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "DErezoZave-audio/2.4");
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    if (!options_.proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    } else if (!options_.proxy->empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, options_.proxy->c_str());
    }
    return easy;
}

Download::Outcome Download::fetch(const std::string &url, bool allowPlaylist) {
    Outcome outcome;
    if (!net::isStreamAddress(url)) {
        outcome.error = BASS_ERROR_PROTOCOL;
        return outcome;
    }
    listener_.attemptStarted();
    Transfer transfer;
    transfer.owner = this;
    transfer.allowPlaylist = allowPlaylist;
    transfer.url = url;
    CURL *easy = makeHandle(url, transfer);
    if (easy == nullptr) {
        outcome.error = BASS_ERROR_MEM;
        return outcome;
    }
    transfer.easy = easy;
    outcome.error = loop(easy, transfer);
    const char *effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    outcome.effectiveUrl = effective != nullptr ? effective : url;
    curl_easy_cleanup(easy);
    curl_slist_free_all(transfer.aliases);
    curl_slist_free_all(transfer.requestHeaders);
    outcome.audioStarted = transfer.mode == Transfer::Mode::Audio;
    if (transfer.mode == Transfer::Mode::Playlist && outcome.error == BASS_OK) {
        outcome.isPlaylist = true;
        outcome.playlistKind = transfer.playlistKind;
        outcome.playlistBody = std::move(transfer.playlistBody);
    }
    return outcome;
}

int Download::loop(CURL *easy, Transfer &transfer) {
    const auto timeout = options_.timeout;
    const auto started = Clock::now();
    transfer.lastData = started;
    curl_multi_add_handle(multi_, easy);
    int result = BASS_OK;
    for (;;) {
        if (stop_) {
            result = BASS_ERROR_ABORTED;
            break;
        }
        if (transfer.paused && Clock::now() >= transfer.readAgainAt && buffer_.hasRoom()) {
            transfer.paused = false;
            transfer.lastData = Clock::now();
            curl_easy_pause(easy, CURLPAUSE_CONT);
        }
        int running = 0;
        curl_multi_perform(multi_, &running);
        int pending = 0;
        bool done = false;
        while (CURLMsg *message = curl_multi_info_read(multi_, &pending)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                result = transfer.error != BASS_OK ? transfer.error
                                                   : errorFromCurl(message->data.result, status);
                // libcurl refuses a header line over 100 KiB as "out of memory": that is a broken
                // answer, not a lack of memory.
                if (message->data.result == CURLE_OUT_OF_MEMORY && !transfer.headers.complete()) {
                    result = BASS_ERROR_FILEFORM;
                }
                done = true;
            }
        }
        if (done) {
            break;
        }
        const auto now = Clock::now();
        if (transfer.mode == Transfer::Mode::Undecided ||
            transfer.mode == Transfer::Mode::Playlist) {
            if (now - started > timeout) {
                result = BASS_ERROR_TIMEOUT;
                break;
            }
        } else if (!transfer.paused && now - transfer.lastData > timeout) {
            result = BASS_ERROR_TIMEOUT;
            break;
        }
        auto wait = std::chrono::milliseconds(pollMs);
        if (transfer.paused && transfer.readAgainAt > now) {
            wait = std::min(
                wait, std::chrono::ceil<std::chrono::milliseconds>(transfer.readAgainAt - now));
        }
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    // The body may have ended before enough was seen to tell a playlist from audio.
    if (result == BASS_OK && transfer.mode == Transfer::Mode::Undecided) {
        if (transfer.head.empty()) {
            result = BASS_ERROR_FILEFORM;
        } else if (!transfer.decide(true)) {
            result = transfer.error;
        }
    }
    curl_multi_remove_handle(multi_, easy);
    return result;
}

} // namespace bass
