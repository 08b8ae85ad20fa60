#include "Download.h"

#include "Bass.h"
#include "DownloadTransfer.h"
#include "ErrorFromException.h"
#include "Identity.h"
#include "LastError.h"

#include <algorithm>

namespace bass {

namespace {

using Clock = DownloadTransfer::Clock;
using net::AnswerReader;
using net::TransferEnd;

constexpr std::size_t maxEntriesTried = 16;
constexpr int playlistTimeouts = 2;
constexpr int pollMs = 200;
constexpr auto firstReconnectPause = std::chrono::milliseconds(500);
// For a while after the stream's audio stopped coming (what is buffered plays on, and a source
// that restarts is back within seconds), a server that answers again is found at once.
constexpr auto retryWhilePlaying = std::chrono::milliseconds(250);
constexpr auto quickRetries = std::chrono::seconds(10);
constexpr auto lastReconnectPause = std::chrono::milliseconds(10000);
// A connection that played this long is replaced at once when it ends; one that ends sooner (a
// server that takes listeners and drops them) is retried after a pause.
constexpr auto steadyConnection = std::chrono::seconds(10);
// A second connection that failed is tried again no sooner than this.
constexpr auto standbyRetry = std::chrono::seconds(1);
// A server's burst comes within a round trip or two; an overlap not confirmed by then is not
// waited for (net/StreamSplice.h).
constexpr auto overlapWait = std::chrono::milliseconds(1500);

// libcurl's failures in the answer reader's words.
TransferEnd transferEnd(CURLcode code) {
    switch (code) {
    case CURLE_OK:
        return TransferEnd::Complete;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransferEnd::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
        return TransferEnd::TimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return TransferEnd::NotHttp;
    // Arises because setOptions() turns on CURLOPT_FAILONERROR.
    case CURLE_HTTP_RETURNED_ERROR:
        return TransferEnd::ErrorStatus;
    case CURLE_OUT_OF_MEMORY:
        return TransferEnd::OutOfMemory;
    case CURLE_WEIRD_SERVER_REPLY:
        return TransferEnd::BrokenAnswer;
    default:
        return TransferEnd::NoConnection;
    }
}

} // namespace

Download::Download(DownloadOptions options, ByteBuffer &buffer, DownloadListener &listener)
    : options_(std::move(options)), buffer_(buffer), listener_(listener),
      requestAhead_(options_.addresses, options_.followPlaylist, options_.url,
                    options_.addressFile),
      multi_(curl_multi_init()), aheadConnections_(options_.warm, false),
      splice_(
          [this](std::span<const std::uint8_t> audio) {
              buffer_.write(audio);
              listener_.audioData(audio);
          },
          [this] { buffer_.markJoin(); },
          [this](std::string_view text) { listener_.metadata(text, buffer_.written()); }) {}

Download::~Download() {
    stop();
}

void Download::start() {
    thread_ = std::thread([this] { run(); });
}

void Download::stop() {
    // Set before the wake-up, so the poll that returns early finds it. The call must come from
    // another thread, since the download thread cannot join itself.
    stop_ = true;
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Download::wake() {
    if (multi_) {
        // libcurl allows this call from any thread, and a wake-up sent between two polls makes the
        // next one return at once, so it is not lost.
        curl_multi_wakeup(multi_.get());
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
    if (!multi_) {
        listener_.failed(BASS_ERROR_MEM);
        return;
    }
    Outcome outcome;
    {
        SpareConnection spare(options_.warm, options_.followPlaylist);
        ahead_ = sendAhead();
        outcome = fetch(options_.url, options_.followPlaylist, &spare);
        if (!outcome.playlist.empty()) {
            outcome = followPlaylist(outcome, spare);
        }
        ahead_.reset();
    }
    if (!outcome.audioStarted) {
        listener_.failed(stop_ ? BASS_ERROR_ABORTED : outcome.error);
        return;
    }
    reconnect(std::move(outcome));
    standby_.reset();
}

void Download::reconnect(Outcome established) {
    const std::string address = established.effectiveUrl;
    Outcome outcome = std::move(established);
    std::chrono::milliseconds wait{0};
    auto audioStopped = Clock::now();
    for (;;) {
        if (outcome.audioStarted) {
            audioStopped = Clock::now();
        }
        wait = nextPause(outcome, wait, Clock::now() - audioStopped);
        if (stop_ || !listener_.ended() || !pause(wait)) {
            return;
        }
        splice_.reconnected();
        if (const auto standby = takeStandby()) {
            listener_.attemptStarted();
            standby->take();
            outcome = finish(*standby);
        } else {
            outcome = fetch(address, false);
        }
    }
}

std::chrono::milliseconds Download::nextPause(const Outcome &outcome,
                                              std::chrono::milliseconds last,
                                              Clock::duration sinceAudio) const {
    if (standby_ || (outcome.audioStarted && outcome.lasted >= steadyConnection)) {
        return std::chrono::milliseconds(0);
    }
    if (!outcome.audioStarted && sinceAudio < quickRetries) {
        return retryWhilePlaying;
    }
    if (outcome.audioStarted || last.count() == 0) {
        return firstReconnectPause;
    }
    return std::min(last * 2, std::chrono::milliseconds(lastReconnectPause));
}

bool Download::bridgeStall(Transfer &transfer, Clock::time_point now) {
    if (standby_) {
        const bool failed = standby_->end || standby_->answer.kind() == AnswerReader::Kind::Failed;
        // The silent one came back first, or the other found nothing: the stream stays as it is.
        if (transfer.gaveDataSince(standbyOpened_) || failed) {
            standby_.reset();
            return false;
        }
        return standby_->answer.kind() == AnswerReader::Kind::Audio;
    }
    if (!batchReads_ || !transfer.demux || !transfer.stalled(now) ||
        now - standbyOpened_ < standbyRetry) {
        return false;
    }
    standby_ = prepare(std::string(transfer.effectiveUrl()), false, nullptr);
    if (standby_) {
        // Its audio waits in its socket until it is taken.
        standby_->untaken = true;
        standby_->attached.emplace(multi_.get(), standby_->easy);
        standbyOpened_ = now;
    }
    return false;
}

std::unique_ptr<Download::Transfer> Download::takeStandby() {
    auto standby = std::move(standby_);
    // One still waiting for its answer goes on from where it is, rather than a new one.
    if (standby && (standby->end || standby->answer.kind() == AnswerReader::Kind::Failed)) {
        standby.reset();
    }
    return standby;
}

bool Download::pause(std::chrono::milliseconds duration) {
    const auto until = Clock::now() + duration;
    // A wake-up can end the poll early for reasons other than stopping, so the time left is worked
    // out anew each turn.
    while (!stop_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            return true;
        }
        curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(left.count()), nullptr);
    }
    return false;
}

Download::Outcome Download::followPlaylist(const Outcome &playlist, SpareConnection &spare) {
    Outcome last;
    // Stays so when stopped before the first entry.
    last.error = BASS_ERROR_ABORTED;
    std::size_t tried = 0;
    const auto started = Clock::now();
    for (const std::string &address : playlist.playlist) {
        // Each entry has its own timeout; a list of dead entries must not add them all up.
        if (stop_ || tried == maxEntriesTried ||
            (tried > 0 && Clock::now() - started > playlistTimeouts * options_.timeout)) {
            break;
        }
        ++tried;
        if (const auto ahead = takeAhead(address)) {
            spare.drop();
            // fetch() announces the other entries; sendAhead() sent this one without announcing
            // it.
            listener_.attemptStarted();
            ahead->take();
            last = finish(*ahead);
        } else {
            // Marking it as an entry lets settle() pass its address to requestAhead_ if it turns
            // out to be audio.
            last = fetch(address, false, &spare, true);
        }
        if (last.audioStarted) {
            break;
        }
    }
    return last;
}

std::unique_ptr<Download::Transfer> Download::sendAhead() {
    const auto address = requestAhead_.address();
    auto ahead = address ? prepare(*address, false, &aheadConnections_) : nullptr;
    if (ahead) {
        ahead->entry = true;
        ahead->untaken = true;
        ahead->attached.emplace(multi_.get(), ahead->easy);
    }
    return ahead;
}

std::unique_ptr<Download::Transfer> Download::takeAhead(const std::string &address) {
    if (!ahead_) {
        return nullptr;
    }
    // A request that has ended counts as failed here, even one libcurl completed without error.
    const bool failed = ahead_->end || ahead_->answer.kind() == AnswerReader::Kind::Failed;
    switch (net::RequestAhead::use(address, ahead_->url, failed)) {
    case net::RequestAhead::Use::Take:
        // The move leaves ahead_ null, so later entries take the ordinary path. Close gives the
        // same result by dropping the request, while Keep leaves it for a later entry.
        return std::move(ahead_);
    case net::RequestAhead::Use::Close:
        ahead_.reset();
        break;
    case net::RequestAhead::Use::Keep:
        break;
    }
    return nullptr;
}

void Download::settle(Transfer &transfer) {
    transfer.settled = true;
    // Audio has been found, so a competing request is closed. If this transfer was itself sent
    // ahead, takeAhead() has already moved it out, and the reset cannot destroy it.
    ahead_.reset();
    if (transfer.entry) {
        requestAhead_.started(transfer.url);
    }
}

void Download::setOptions(Transfer &transfer, SpareConnection *spare) {
    CURL *easy = transfer.easy;
    net::EasyHandle &handle = transfer.handle;
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
    net::connectAs(easy, transfer.url, options_.timeout, options_.proxy);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    // Old servers answer "ICY 200 OK", which libcurl would otherwise take for HTTP/0.9.
    curl_easy_setopt(easy, CURLOPT_HTTP200ALIASES, handle.list({"ICY 200 OK"}));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, handle.list({"Icy-MetaData: 1"}));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, identity::EngineUserAgent);
    curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Transfer::onSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &transfer);
    if (spare != nullptr) {
        transfer.spare = spare;
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &SpareConnection::openSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, spare);
    }
}

std::unique_ptr<Download::Transfer> Download::prepare(const std::string &url, bool allowPlaylist,
                                                      SpareConnection *spare) {
    auto transfer = std::make_unique<Transfer>(buffer_, splice_, listener_, batchReads_,
                                               options_.bufferLength, allowPlaylist, url);
    if (!transfer->handle) {
        return nullptr;
    }
    setOptions(*transfer, spare);
    return transfer;
}

Download::Outcome Download::fetch(const std::string &url, bool allowPlaylist,
                                  SpareConnection *spare, bool entry) {
    Outcome outcome;
    outcome.error = AnswerReader::addressError(url);
    // A rejected address returns before attemptStarted(), so the listener never hears of it.
    if (outcome.error != BASS_OK) {
        return outcome;
    }
    listener_.attemptStarted();
    const auto transfer = prepare(url, allowPlaylist, spare);
    if (!transfer) {
        outcome.error = BASS_ERROR_MEM;
        return outcome;
    }
    transfer->entry = entry;
    // The transfer is destroyed on return, so the Outcome has to carry its own copies of
    // everything needed later.
    return finish(*transfer);
}

Download::Outcome Download::finish(Transfer &transfer) {
    Outcome outcome;
    const TransferEnd how = loop(transfer);
    splice_.stopMatching();
    outcome.lasted = Clock::now() - transfer.started;
    long status = 0;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    outcome.effectiveUrl = transfer.effectiveUrl();
    const auto kind = transfer.answer.end(how, status, outcome.effectiveUrl);
    // A body too short to tell by its start is audio only now that it has ended.
    if (kind == AnswerReader::Kind::Audio && !transfer.demux) {
        transfer.startAudio();
    }
    outcome.error = transfer.answer.error();
    outcome.audioStarted = kind == AnswerReader::Kind::Audio;
    if (kind == AnswerReader::Kind::Playlist) {
        outcome.playlist = transfer.answer.playlistEntries();
    }
    return outcome;
}

TransferEnd Download::loop(Transfer &transfer) {
    const auto timeout = options_.timeout;
    const auto started = transfer.started;
    CURL *const easy = transfer.easy;
    if (!transfer.attached) {
        transfer.attached.emplace(multi_.get(), easy);
    }
    for (;;) {
        if (stop_) {
            return TransferEnd::Aborted;
        }
        transfer.resumeIfDue(Clock::now());
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        int pending = 0;
        // The request sent ahead may end meanwhile, too.
        while (CURLMsg *message = curl_multi_info_read(multi_.get(), &pending)) {
            Transfer *ended = nullptr;
            if (message->msg == CURLMSG_DONE &&
                curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &ended) == CURLE_OK &&
                ended != nullptr) {
                ended->end = transferEnd(message->data.result);
            }
        }
        if (transfer.demux && !transfer.settled) {
            settle(transfer);
        }
        if (transfer.end) {
            return *transfer.end;
        }
        const auto now = Clock::now();
        if (bridgeStall(transfer, now)) {
            return TransferEnd::TimedOut;
        }
        if (transfer.demux && splice_.matching() && now - transfer.audioFrom > overlapWait) {
            splice_.stopMatching();
        }
        // The batch is in: the socket is left alone until the next, instead of waking the
        // thread for the next packet only to pause then.
        transfer.restUntilDue(now);
        // Until the answer is audio the whole attempt is bounded; then each stall is.
        if (!transfer.demux ? now - started > timeout : transfer.silentFor(now) > timeout) {
            return TransferEnd::TimedOut;
        }
        // Paused, only the next batch's time, the buffer's room (which wakes the poll) and the
        // connection's end matter.
        auto wait = std::chrono::milliseconds(pollMs);
        curl_waitfd hangUp{CURL_SOCKET_BAD, CURL_WAIT_POLLIN, 0};
        if (const auto due = transfer.restingUntil(now)) {
            wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now);
            if (hangUps_.watch(transfer.socket)) {
                hangUp.fd = hangUps_.descriptor();
            }
        }
        const bool watched = hangUp.fd != CURL_SOCKET_BAD;
        curl_multi_poll(multi_.get(), watched ? &hangUp : nullptr, watched ? 1 : 0,
                        static_cast<int>(wait.count()), nullptr);
        if (hangUp.revents != 0) {
            transfer.restEnds(Clock::now());
        }
    }
}

} // namespace bass
