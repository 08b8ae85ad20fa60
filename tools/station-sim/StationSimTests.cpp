// The station simulator seen from a real HTTP client (libcurl) and, where a client must sit still,
// from bare sockets.
#include "StationSim.h"

#include "HttpGet.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using stationsim::Answer;
using stationsim::Fault;
using stationsim::Station;
using stationsim::StationConfig;

namespace {

const std::string kTone96 = std::string(STATION_SIM_FIXTURES) + "/tone-440-96k.mp3";
const std::string kTone128 = std::string(STATION_SIM_FIXTURES) + "/tone-660-128k.mp3";
// 128 kbit/s is 128000 / 8 = 16000 bytes of audio a second. It is a double so that products with
// fractions of a second are not truncated.
constexpr double kBytesPerSecond128 = 16000;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, not an error, so a caller that depends on
// the content has to check for that.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `data` repeated end to end from `offset`, `size` bytes of it.
std::string looped(const std::string &data, std::size_t size, std::size_t offset = 0) {
    // The modulo folds any offset into the file, so `data` must not be empty. With data "abcde",
    // size 10 and offset 7 this takes "cde" from index 2, and the loop then adds "abcde" and "ab".
    std::string out = data.substr(offset % data.size(), size);
    while (out.size() < size) {
        // substr stops at the end of `data`, so each round adds a whole copy until the last, which
        // is cut to the bytes still wanted.
        out += data.substr(0, size - out.size());
    }
    return out;
}

// Rounds the length up to a multiple of 16 with NULs, the way metadata blocks are sent. The 27
// characters of StreamTitle='Tone - First'; become (27 + 15) / 16 * 16 = 32, while a text of
// exactly 16, such as StreamTitle='A';, stays as it is.
std::string padded(std::string text) {
    text.resize((text.size() + 15) / 16 * 16, '\0');
    return text;
}

using httpget::Response;

// The result code tells who ended the transfer: the tests expect CURLE_WRITE_ERROR where the
// client stopped by itself, at maxBody or when onBody returned false, and CURLE_OK where the
// server closed the connection.
Response fetch(const std::string &url, const httpget::Options &options = {}) {
    return httpget::Get(url, options);
}

// Splits an ICY body into its audio bytes and its metadata blocks (padding kept). A block out
// of place shows up as audio that no longer matches the file.
struct IcyBody {
    std::string audio;
    // One entry per length byte met. An empty string stands for a length of zero, which means that
    // the title has not changed.
    std::vector<std::string> blocks;
};

// Alternates between `metaint` bytes of audio and one block until the body runs out. A body may be
// cut anywhere: a last short run of audio is kept, but a block that has not fully arrived is
// dropped, so every entry in `blocks` is complete.
IcyBody splitIcy(const std::string &body, std::size_t metaint) {
    IcyBody out;
    std::size_t pos = 0;
    while (true) {
        // `pos` never passes the end of the body, because incomplete blocks leave the loop below,
        // so this unsigned subtraction cannot wrap.
        const std::size_t audio = std::min(metaint, body.size() - pos);
        out.audio += body.substr(pos, audio);
        pos += audio;
        if (audio < metaint || pos == body.size()) {
            break;
        }
        // The length byte counts units of 16 bytes, so 2 means 32 and 255 means 4080. Without the
        // cast a plain char that is signed would turn 255 into -1.
        const std::size_t length = static_cast<unsigned char>(body[pos]) * 16u;
        if (pos + 1 + length > body.size()) {
            break;
        }
        out.blocks.push_back(body.substr(pos + 1, length));
        pos += 1 + length;
    }
    return out;
}

// A client that connects, sends its request and then never reads.
class IdleClient {
  public:
    // Connects to the loopback address and sends the request in a single call, where a short send
    // counts as failure. The request is sent just as given, so a caller can leave out the final
    // blank line and keep the server waiting for the rest.
    IdleClient(std::uint16_t port, const std::string &request)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd_ < 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size())) {
            throw std::runtime_error("idle client cannot connect");
        }
    }
    // The connection stays open for as long as the object lives, which is how a test keeps a
    // station busy with it.
    ~IdleClient() { ::close(fd_); }
    // The object owns its descriptor, and a copy would close the same number a second time.
    IdleClient(const IdleClient &) = delete;
    IdleClient &operator=(const IdleClient &) = delete;

  private:
    int fd_;
};

// A /stream listener on a bare socket that keeps reading and notes when each piece came and how
// the connection ended, so that gaps, bursts and resets show.
class Listener {
  public:
    // Open lasts until recv reports an end. Reset is ECONNRESET alone; an orderly end of the
    // stream and any other error both count as Closed.
    enum class End { Open, Closed, Reset };
    struct Piece {
        Clock::time_point at;
        // Counts what one recv returned, response head included, so the sizes add up to the length
        // of received() and not of body().
        std::size_t size;
    };

    // The clock is read before the socket is even created, so times measured from connected()
    // include the connection setup.
    explicit Listener(std::uint16_t port) : connected_(Clock::now()) {
        const std::string request = "GET /stream HTTP/1.0\r\n\r\n";
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (fd_ < 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(request.size())) {
            ::close(fd_);
            throw std::runtime_error("listener cannot connect");
        }
        // Started last, when the descriptor is connected and every member the thread uses is
        // initialized.
        reader_ = std::thread([this] { read(); });
    }
    // The reader must have finished before the descriptor is closed, or it could go on polling a
    // number that has since been given to another socket. It sees `stop_` after at most one poll
    // timeout of about 20 ms.
    ~Listener() {
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Needs no lock, since the value is set before the reader starts and does not change
    // afterwards.
    Clock::time_point connected() const { return connected_; }
    End end() const {
        const std::lock_guard lock(mutex_);
        return end_;
    }
    // The audio after the head, and the times its pieces came.
    std::string body() const {
        // The result is empty both while the head is incomplete and when no audio has followed it
        // yet, so a non-empty body proves that audio has come.
        const std::lock_guard lock(mutex_);
        const auto head = received_.find("\r\n\r\n");
        return head == std::string::npos ? std::string() : received_.substr(head + 4);
    }
    std::string received() const {
        const std::lock_guard lock(mutex_);
        return received_;
    }
    // Returns a copy taken under the lock, because the reader may append and move the vector's
    // storage at any moment.
    std::vector<Piece> pieces() const {
        const std::lock_guard lock(mutex_);
        return pieces_;
    }

  private:
    // Runs on the reader thread until the connection ends or the destructor sets `stop_`. After an
    // end it leaves everything received in place for the accessors.
    void read() {
        char buffer[16384];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short timeout lets the loop look at `stop_` even when the station is silent. A
            // timeout and a failed poll both simply try again.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            // Taken only after recv has returned, so the accessors do not wait for the network.
            // Text and piece are added under the same lock and therefore agree with each other.
            const std::lock_guard lock(mutex_);
            if (got <= 0) {
                end_ = got < 0 && errno == ECONNRESET ? End::Reset : End::Closed;
                return;
            }
            received_.append(buffer, static_cast<std::size_t>(got));
            pieces_.push_back({Clock::now(), static_cast<std::size_t>(got)});
        }
    }

    int fd_ = -1;
    Clock::time_point connected_;
    // Atomic because the destructor's thread writes it while the reader checks it without the
    // mutex.
    std::atomic<bool> stop_{false};
    // Guards `received_`, `pieces_` and `end_`, which the reader writes and the test thread reads.
    // It is mutable so that the const accessors can lock it.
    mutable std::mutex mutex_;
    std::string received_;
    std::vector<Piece> pieces_;
    End end_ = End::Open;
    std::thread reader_;
};

// Repeats the condition on the calling thread about every 10 ms until it holds, for at most about
// 10 s. It is meant for state that other threads change, where a fixed sleep would be either too
// short or wasteful. The condition is checked at least once.
bool eventually(const std::function<bool()> &condition) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The simulator's program with its standard input and output on pipes.
class Program {
  public:
    // Starts the child with `in` as its standard input and `out` as its standard output; standard
    // error is inherited. The first argument becomes the child's argv[0], while the program that
    // runs is the one at STATION_SIM_CLI. The vector is taken by value because posix_spawn wants
    // pointers to writable characters.
    explicit Program(std::vector<std::string> arguments) {
        int in[2];
        int out[2];
        // Close-on-exec removes all four pipe ends from the child, while the copies dup2 makes on
        // 0 and 1 lack the flag and survive. If the child inherited the writing end of its own
        // input, closeInput() could never give it an end of file.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("no pipes");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        std::vector<char *> argv;
        for (std::string &argument : arguments) {
            argv.push_back(argument.data());
        }
        // posix_spawn finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        const int failed =
            posix_spawn(&pid_, STATION_SIM_CLI, &actions, nullptr, argv.data(), environ);
        // The parent next gives up the two ends that now belong to the child. If it kept the
        // writing end of `out`, line() would not see an end of file when the child exits.
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        // posix_spawn returns the error number directly. The pid is not meaningful after a
        // failure, so it goes back to the value for having no child.
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot run " STATION_SIM_CLI);
        }
    }
    // Kills and reaps a child that terminate() has not already dealt with. The check on `pid_`
    // matters because kill() with -1 would signal every process the user is allowed to signal.
    ~Program() {
        closeInput();
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(output_);
    }
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Returns nothing because ASSERT_EQ needs a void function. A failure here is recorded and
    // leaves this method, but the calling test goes on.
    void write(const std::string &text) const {
        ASSERT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // May be called more than once: a test closes the input itself and the destructor calls this
    // again. Setting -1 keeps the second call from closing a number that may be in use elsewhere
    // by then.
    void closeInput() {
        if (input_ >= 0) {
            ::close(input_);
        }
        input_ = -1;
    }
    // The next line it writes, or what came of it within 10 s.
    std::string line() {
        // One read may bring several lines. Those after the first wait in `pending_`, and later
        // calls return them without reading. After the deadline or an end of file the result is
        // whatever partial text there is, possibly none.
        const auto deadline = Clock::now() + 10s;
        while (pending_.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{output_, POLLIN, 0};
            char buffer[1024];
            // Waits in slices of 100 ms so that the loop comes back to check the deadline.
            if (::poll(&p, 1, 100) > 0) {
                const ssize_t got = ::read(output_, buffer, sizeof buffer);
                if (got <= 0) {
                    break;
                }
                pending_.append(buffer, static_cast<std::size_t>(got));
            }
        }
        const auto end = pending_.find('\n');
        std::string line = pending_.substr(0, end);
        // Removes the newline along with the line: from "ok cut\nok re" the caller gets "ok cut"
        // and "ok re" stays. Without a newline `end` is npos, and both the substr above and this
        // erase take everything.
        pending_.erase(0, end == std::string::npos ? end : end + 1);
        return line;
    }
    // With WNOHANG, waitpid returns 0 only while the child exists and has not ended.
    bool running() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    // Its exit status after SIGTERM.
    int terminate() {
        ::kill(pid_, SIGTERM);
        // This is the raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS. The
        // exchange below forgets the pid as the child is reaped, so the destructor does not signal
        // it again.
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return status;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

TEST(StationSim, StreamHeadAndLoopedAudioPerAnswerStyle) {
    const std::string file = readFile(kTone96);
    ASSERT_FALSE(file.empty());
    for (const auto &[answer, statusLine] :
         {std::pair{Answer::Icy, "ICY 200 OK"}, std::pair{Answer::Http, "HTTP/1.0 200 OK"}}) {
        SCOPED_TRACE(statusLine);
        StationConfig config;
        config.answer = answer;
        config.mp3File = kTone96;
        config.bitrateKbps = 96;
        // One name has a space after the colon and the other has none. The expected head below
        // holds both exactly as given, in this order, between the content type and icy-br.
        config.nameHeaders = {"icy-name: Jazz", "icy-name:Second"};
        config.extraHeaders = {"icy-genre:Tones"};
        config.burstBytes = file.size() + 5000; // enough to see the file wrap around at once
        Station station(config);

        // Without "Icy-MetaData: 1" the body is pure audio and no metaint is announced.
        const Response r = fetch(station.streamUrl(), {.maxBody = file.size() + 5000});
        // The stream has no end of its own, so success means that the client stopped at maxBody.
        // CURLE_OK would mean that the station closed the connection.
        ASSERT_EQ(r.code, CURLE_WRITE_ERROR) << "the stream ended early";
        const std::vector<std::string> expectedHead = {statusLine,       "Content-Type: audio/mpeg",
                                                       "icy-name: Jazz", "icy-name:Second",
                                                       "icy-br:96",      "icy-genre:Tones"};
        EXPECT_EQ(r.head, expectedHead);
        // Compared inside EXPECT_TRUE so that a failure does not print the binary audio. The body
        // is cut first because it may run somewhat past maxBody.
        EXPECT_TRUE(r.body.substr(0, file.size() + 5000) == looped(file, file.size() + 5000));
    }
}

TEST(StationSim, PlaylistsPointToTheStream) {
    StationConfig config;
    config.mp3File = kTone96;
    Station station(config);
    const std::string stream = station.streamUrl();
    EXPECT_EQ(stream, "http://127.0.0.1:" + std::to_string(station.port()) + "/stream");

    const Response pls = fetch(station.plsUrl());
    ASSERT_EQ(pls.code, CURLE_OK);
    EXPECT_EQ(pls.head.front(), "HTTP/1.0 200 OK");
    // header() returns everything after the colon, so the space the station writes there is part
    // of the expected value. The icy- headers are written without one.
    EXPECT_EQ(pls.header("Content-Type"), " audio/x-scpls");
    EXPECT_EQ(pls.body, "[playlist]\nNumberOfEntries=1\nFile1=" + stream +
                            "\nTitle1=Dizod Evod Erizud\nLength1=-1\nVersion=2\n");

    const Response m3u = fetch(station.m3uUrl());
    ASSERT_EQ(m3u.code, CURLE_OK);
    EXPECT_EQ(m3u.header("Content-Type"), " audio/x-mpegurl");
    EXPECT_EQ(m3u.body, "#EXTM3U\n#EXTINF:-1,Dizod Evod Erizud\n" + stream + "\n");

    const Response missing = fetch("http://127.0.0.1:" + std::to_string(station.port()) + "/x");
    ASSERT_EQ(missing.code, CURLE_OK);
    EXPECT_EQ(missing.head.front(), "HTTP/1.0 404 Not Found");
    // The two playlists and the unknown path each count as a request, the 404 included.
    EXPECT_EQ(station.requests(), 3);
}

TEST(StationSim, MetadataAtEveryIntervalAndChangesOnlyWhenTheTextDoes) {
    const std::string file = readFile(kTone96);
    StationConfig config;
    config.mp3File = kTone96;
    config.metaint = 1000;
    config.burstBytes = 8000;
    Station station(config);

    const std::string second = "Tone - Second";
    // Doubled quotes, a semicolon inside the title and UTF-8 bytes have to arrive exactly as
    // given, since raw metadata is expected back byte for byte.
    const std::string raw = "StreamUrl='x';StreamTitle='It''s; \xc3\xa9t\xc3\xa9';";
    int clientsWhileStreaming = 0;
    const Response r =
        fetch(station.streamUrl(),
              {.icyMetadata = true, .maxBody = 1 << 20, .onBody = [&](const std::string &body) {
                   // Runs while the stream is open and gets the whole body so far, so each call
                   // splits it again from the start. Three blocks bring the second title, its
                   // arrival brings the raw text, and the arrival of that ends the transfer.
                   clientsWhileStreaming = station.streamClients();
                   const IcyBody icy = splitIcy(body, 1000);
                   const auto has = [&](const std::string &text) {
                       return std::ranges::find(icy.blocks, padded(text)) != icy.blocks.end();
                   };
                   if (icy.blocks.size() >= 3 && !has("StreamTitle='" + second + "';")) {
                       // This can run several times before the new title shows up in a block.
                       // Since `changes` must hold it just once, setting the same text again may
                       // not send it again.
                       station.setTitle(second);
                   } else if (has("StreamTitle='" + second + "';") && !has(raw)) {
                       station.setRawMetadata(raw);
                   }
                   return !has(raw);
               }});
    ASSERT_EQ(r.code, CURLE_WRITE_ERROR) << "the stream ended before both changes arrived";
    EXPECT_EQ(r.header("icy-metaint"), "1000");
    EXPECT_EQ(clientsWhileStreaming, 1);

    const IcyBody icy = splitIcy(r.body, 1000);
    // Joined without the blocks, the audio must be the file from its start. A block put one byte
    // off would leave its own bytes in the audio and break the comparison.
    EXPECT_TRUE(icy.audio == looped(file, icy.audio.size())) << "audio bytes lost or reordered";
    std::vector<std::string> changes;
    for (const std::string &block : icy.blocks) {
        if (!block.empty()) {
            changes.push_back(block);
        }
    }
    const std::vector<std::string> expected = {padded("StreamTitle='Tone - First';"),
                                               padded("StreamTitle='" + second + "';"),
                                               padded(raw)};
    EXPECT_EQ(changes, expected);
    EXPECT_EQ(icy.blocks.front(), expected.front()) << "a new client first gets the current title";

    // The station learns that the client has gone only some time after the transfer ends, so the
    // count is polled.
    EXPECT_TRUE(eventually([&] { return station.streamClients() == 0; }));
}

TEST(StationSim, TitlesCycleOnTheirSchedule) {
    StationConfig config;
    config.mp3File = kTone96;
    config.metaint = 500;
    // Without a burst the audio comes at playing speed, which gives the schedule time to move on
    // while the client listens. The short interval offers many chances for a block within each 300
    // ms.
    config.burstBytes = 0;
    config.titles = {"A", "B"};
    config.titleInterval = 300ms;
    Station station(config);

    std::vector<std::string> changes;
    const Response r = fetch(station.streamUrl(),
                             {.icyMetadata = true, .onBody = [&](const std::string &body) {
                                  changes.clear();
                                  for (const std::string &block : splitIcy(body, 500).blocks) {
                                      if (!block.empty()) {
                                          changes.push_back(block);
                                      }
                                  }
                                  // Stops at the third change, which must be A again and so shows
                                  // that the list starts over.
                                  return changes.size() < 3;
                              }});
    ASSERT_EQ(r.code, CURLE_WRITE_ERROR);
    const std::vector<std::string> expected = {
        padded("StreamTitle='A';"), padded("StreamTitle='B';"), padded("StreamTitle='A';")};
    EXPECT_EQ(changes, expected);
}

TEST(StationSim, RefusedAndNeverAnswered) {
    EXPECT_EQ(
        fetch("http://127.0.0.1:" + std::to_string(stationsim::closedPort()) + "/stream").code,
        CURLE_COULDNT_CONNECT);

    StationConfig config;
    config.mp3File = kTone96;
    config.fault = Fault::NeverAnswer;
    Station station(config);
    const Response r = fetch(station.plsUrl(), {.timeoutMs = 500});
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(r.head.empty());
    // The request was taken and counted although nothing was sent back, which tells this silence
    // from a connection that was not served.
    EXPECT_EQ(station.requests(), 1);
}

TEST(StationSim, DropsAfterExactlyTheGivenBodyBytes) {
    const std::string file = readFile(kTone96);
    StationConfig config;
    config.mp3File = kTone96;
    config.metaint = 1000;
    config.fault = Fault::DropAfterBytes;
    config.dropAfter = 5000;
    Station station(config);

    const Response r = fetch(station.streamUrl(), {.icyMetadata = true});
    ASSERT_EQ(r.code, CURLE_OK) << "the server should close the connection";
    // The limit counts metadata as well as audio. The first round takes 1000 + 1 + 32 bytes, the
    // next three 1001 each with an empty block, which makes 4036; the last 964 bytes are audio,
    // hence four blocks.
    ASSERT_EQ(r.body.size(), 5000u);
    const IcyBody icy = splitIcy(r.body, 1000);
    EXPECT_TRUE(icy.audio == looped(file, icy.audio.size()));
    EXPECT_EQ(icy.blocks.size(), 4u);
}

TEST(StationSim, NotAudioRandomAudioAndBadMetadata) {
    StationConfig notAudio;
    notAudio.fault = Fault::NotAudio;
    Station page(notAudio);
    const Response html = fetch(page.streamUrl());
    ASSERT_EQ(html.code, CURLE_OK);
    EXPECT_EQ(html.head.front(), "HTTP/1.0 200 OK");
    EXPECT_EQ(html.header("Content-Type"), " text/html");
    EXPECT_NE(html.body.find("<html>"), std::string::npos);

    StationConfig randomAudio;
    randomAudio.fault = Fault::RandomAudio;
    Station noise(randomAudio);
    const Response random = fetch(noise.streamUrl(), {.maxBody = 4096});
    EXPECT_EQ(random.header("Content-Type"), " audio/mpeg");
    EXPECT_GE(random.body.size(), 4096u);

    StationConfig badMetadata;
    badMetadata.mp3File = kTone96;
    badMetadata.metaint = 1000;
    badMetadata.fault = Fault::BadMetadata;
    Station bad(badMetadata);
    // One round is 1000 bytes of audio, the length byte and 255 * 16 = 4080 bytes of metadata,
    // 5081 in all, so three rounds are asked for.
    const Response r = fetch(bad.streamUrl(), {.icyMetadata = true, .maxBody = 3 * 5081});
    const IcyBody icy = splitIcy(r.body, 1000);
    ASSERT_GE(icy.blocks.size(), 2u);
    for (const std::string &block : icy.blocks) {
        EXPECT_EQ(block.size(), 255u * 16u);
        // An ordinary block is filled up with NULs, so finding none shows that the whole 4080
        // bytes are filled with something else.
        EXPECT_EQ(block.find('\0'), std::string::npos);
    }
}

TEST(StationSim, ErrorStatusRedirectLoopAndEndlessHeaders) {
    StationConfig forbidden;
    forbidden.fault = Fault::ErrorStatus;
    Station denied(forbidden);
    const Response refused = fetch(denied.plsUrl());
    ASSERT_EQ(refused.code, CURLE_OK);
    EXPECT_EQ(refused.head.front(), "HTTP/1.0 403 Forbidden");

    StationConfig loop;
    loop.fault = Fault::RedirectLoop;
    Station redirects(loop);
    for (const auto &[from, to] :
         {std::pair{"/a", "/b"}, std::pair{"/b", "/a"}, std::pair{"/stream", "/stream"}}) {
        // The client reports the redirect instead of following it, so each step of the loop can be
        // checked separately.
        const Response r = fetch(redirects.url(from));
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.head.front(), "HTTP/1.0 302 Found");
        EXPECT_EQ(r.header("Location"), " " + redirects.url(to));
    }

    StationConfig endless;
    endless.fault = Fault::EndlessHeaders;
    Station trickle(endless);
    const Response r = fetch(trickle.streamUrl(), {.timeoutMs = 700});
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
    // The header lines keep coming until the client gives up after 700 ms. Enough of them must
    // have arrived by then for the indexes below to be valid.
    ASSERT_GE(r.head.size(), 3u);
    EXPECT_EQ(r.head[0], "ICY 200 OK");
    EXPECT_EQ(r.head[2], "X-Still-Coming-1: yes");
    EXPECT_TRUE(r.body.empty());
}

TEST(StationSim, PlaylistsListTheGivenEntriesAfterThePadding) {
    StationConfig config;
    config.mp3File = kTone96;
    config.playlistEntries = {"file:///etc/passwd", "ftp://127.0.0.1/x.mp3"};
    config.playlistBytes = 10 << 20;
    Station station(config);

    // The limit is 1 MiB above the padding, which leaves room for the entries. CURLE_OK therefore
    // means that the playlist ended by itself.
    const Response pls = fetch(station.plsUrl(), {.maxBody = 11 << 20});
    ASSERT_EQ(pls.code, CURLE_OK);
    EXPECT_GE(pls.body.size(), 10u << 20);
    // rfind with position 0 can match only at the start, so this checks a prefix without searching
    // 10 MiB.
    EXPECT_EQ(pls.body.rfind("[playlist]\n#---", 0), 0u);
    const std::string plsEntries =
        "NumberOfEntries=2\nFile1=file:///etc/passwd\nTitle1=Dizod Evod Erizud\nLength1=-1\n"
        "File2=ftp://127.0.0.1/x.mp3\nTitle2=Dizod Evod Erizud\nLength2=-1\nVersion=2\n";
    EXPECT_TRUE(pls.body.ends_with("-\n" + plsEntries));

    const Response m3u = fetch(station.m3uUrl(), {.maxBody = 11 << 20});
    ASSERT_EQ(m3u.code, CURLE_OK);
    EXPECT_GE(m3u.body.size(), 10u << 20);
    EXPECT_EQ(m3u.body.rfind("#EXTM3U\n#---", 0), 0u);
    EXPECT_TRUE(m3u.body.ends_with("-\n#EXTINF:-1,Dizod Evod Erizud\nfile:///etc/passwd\n"
                                   "#EXTINF:-1,Dizod Evod Erizud\nftp://127.0.0.1/x.mp3\n"));
}

TEST(StationSim, LyingMetaintAndFullMetadataAfterEveryByte) {
    const std::string file = readFile(kTone96);
    StationConfig lying;
    lying.mp3File = kTone96;
    lying.metaint = 0;
    // The header text is given apart from the real interval: the station announces -1 and, with a
    // metaint of 0, puts no blocks into the audio.
    lying.metaintHeader = "-1";
    Station plain(lying);
    const Response r = fetch(plain.streamUrl(), {.icyMetadata = true, .maxBody = 20000});
    EXPECT_EQ(r.header("icy-metaint"), "-1");
    EXPECT_TRUE(r.body == looped(file, r.body.size())) << "the audio should carry no metadata";

    StationConfig full;
    full.mp3File = kTone96;
    full.metaint = 1;
    full.fault = Fault::FullMetadata;
    Station station(full);
    // One round is a single audio byte, the length byte and 4080 bytes of text, 4082 in all, so
    // five rounds give the five blocks required below.
    const Response f = fetch(station.streamUrl(), {.icyMetadata = true, .maxBody = 5 * 4082});
    EXPECT_EQ(f.header("icy-metaint"), "1");
    const IcyBody icy = splitIcy(f.body, 1);
    ASSERT_GE(icy.blocks.size(), 5u);
    EXPECT_TRUE(icy.audio == looped(file, icy.audio.size()));
    std::string text = "StreamTitle='Tone - First';";
    // Filled up with spaces to 255 * 16 bytes, the longest block a length byte can announce, so
    // padded() does not apply here.
    text.resize(4080, ' ');
    for (const std::string &block : icy.blocks) {
        EXPECT_EQ(block, text);
    }
}

TEST(StationSim, SlowDripAndTimedDrop) {
    StationConfig drip;
    drip.mp3File = kTone96;
    drip.fault = Fault::SlowDrip;
    Station slow(drip);
    const Response r = fetch(slow.streamUrl(), {.timeoutMs = 600});
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(r.head.front(), "ICY 200 OK");
    EXPECT_FALSE(r.body.empty());
    EXPECT_LT(r.body.size(), 100u) << "a burst instead of a drip";

    StationConfig cut;
    cut.mp3File = kTone96;
    cut.fault = Fault::DropAfterTime;
    cut.dropAfterTime = 300ms;
    Station station(cut);
    const Response c = fetch(station.streamUrl());
    EXPECT_EQ(c.code, CURLE_OK) << "the server should close the connection";
    // The connection lasts 300 ms, and the burst must have gone out in full before it is closed.
    EXPECT_GE(c.body.size(), cut.burstBytes);
}

TEST(StationSim, ConstructionFailuresThrow) {
    StationConfig config;
    config.mp3File = kTone96;
    Station first(config);
    // `first` is still listening, so its port is taken and the second station cannot bind to it.
    EXPECT_THROW(Station(config, first.port()), std::runtime_error);
    config.mp3File = std::string(STATION_SIM_FIXTURES) + "/missing.mp3";
    // The braces matter: with parentheses the statement would declare a variable named config
    // instead of building a station from the existing one.
    EXPECT_THROW(Station{config}, std::runtime_error);
}

TEST(StationSim, DestructorReturnsPromptlyWithClientsConnected) {
    StationConfig config;
    config.mp3File = kTone96;
    config.burstBytes = 64 << 20; // far more than the socket buffers hold: the server blocks
    // The clients stay connected until the end of the test, so every station below has to shut
    // down without their help.
    std::vector<std::unique_ptr<IdleClient>> clients;
    auto station = std::make_unique<Station>(config);
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<IdleClient>(
            station->port(), "GET /stream HTTP/1.0\r\nIcy-MetaData: 1\r\n\r\n"));
    }
    // One more that connects and never finishes its request.
    clients.push_back(std::make_unique<IdleClient>(station->port(), "GET /stream HTTP/1.0\r\n"));
    // Three and not four, because the client with the unfinished request does not count as a
    // listener.
    ASSERT_TRUE(eventually([&] { return station->streamClients() == 3; }));

    StationConfig silent = config;
    silent.fault = Fault::NeverAnswer;
    auto silentStation = std::make_unique<Station>(silent);
    clients.push_back(
        std::make_unique<IdleClient>(silentStation->port(), "GET /stream HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return silentStation->requests() == 1; }));

    // Stations busy with their slowest answers: headers, a drip, a playlist nobody reads.
    std::vector<std::unique_ptr<Station>> hostile;
    // Fault::None is here for the playlist of 16 MiB, which its client requests and does not read.
    // The other two get a request for the stream.
    for (const Fault fault : {Fault::EndlessHeaders, Fault::SlowDrip, Fault::None}) {
        StationConfig hostileConfig = config;
        hostileConfig.fault = fault;
        hostileConfig.playlistBytes = 16 << 20;
        hostile.push_back(std::make_unique<Station>(hostileConfig));
        clients.push_back(std::make_unique<IdleClient>(
            hostile.back()->port(), fault == Fault::None ? "GET /listen.pls HTTP/1.0\r\n\r\n"
                                                         : "GET /stream HTTP/1.0\r\n\r\n"));
    }
    // Waits until each station has taken its request, so that none is destroyed while still idle.
    ASSERT_TRUE(eventually([&] {
        return std::ranges::all_of(hostile, [](const auto &s) { return s->requests() == 1; });
    }));

    const auto start = std::chrono::steady_clock::now();
    station.reset();
    silentStation.reset();
    hostile.clear();
    // The limit covers all five stations together, destroyed one after another, and so leaves no
    // room for waiting out a client in each.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(StationSim, EveryListenerSharesTheLiveStreamFromTheBurstBeforeTheLivePosition) {
    const std::string file = readFile(kTone128);
    StationConfig config;
    config.mp3File = kTone128;
    config.live = true;
    config.burstBytes = 16000;
    Station station(config);

    // Right after the start there is less to send than a burst.
    Listener first(station.port());
    ASSERT_TRUE(eventually([&] { return !first.body().empty(); }));
    EXPECT_LT(first.body().size(), config.burstBytes);
    // At 16000 bytes a second this moves the live position to about 24000, past the burst of
    // 16000, so the second listener can get a full burst.
    std::this_thread::sleep_for(1500ms);
    const std::uint64_t before = station.liveAudioPosition();
    Listener second(station.port());
    ASSERT_TRUE(eventually([&] { return second.body().size() >= config.burstBytes; }));
    // The exact position at which the second listener joined is not known, but it lies between
    // `before` and this value, so the loop below tries each one.
    const std::uint64_t after = station.liveAudioPosition();
    std::this_thread::sleep_for(300ms);
    const std::string late = second.body();
    const std::string early = first.body();

    // The first listener hears the file from its start, so its audio is the station's by
    // position; the second's burst ends at the live position it came at.
    EXPECT_TRUE(early == looped(file, early.size()));
    EXPECT_GE(before, config.burstBytes);
    std::optional<std::uint64_t> joined;
    for (std::uint64_t live = before; live <= after && !joined; ++live) {
        // The positions both have heard: at least the burst.
        const std::uint64_t start = live - config.burstBytes;
        // For a live position of 25000 the burst starts at 9000, so late[0] is compared with
        // early[9000] and onward, as far as both reach. If `early` ends before the start, nothing
        // is shared and the position is passed over.
        const std::size_t shared =
            early.size() > start ? std::min<std::size_t>(late.size(), early.size() - start) : 0;
        // The overlap must be at least a burst long, or a few equal bytes could pass for a match.
        if (shared >= config.burstBytes && early.compare(start, shared, late, 0, shared) == 0) {
            joined = live;
        }
    }
    EXPECT_TRUE(joined) << "the second listener's audio is not the first's from the burst before "
                           "the live position, between "
                        << before << " and " << after;

    const auto pieces = second.pieces();
    std::size_t atOnce = 0;
    for (const Listener::Piece &piece : pieces) {
        // At playing speed 100 ms bring only about 1600 bytes, so 16000 within that time can come
        // only from a burst.
        atOnce += piece.at - pieces.front().at < 100ms ? piece.size : 0;
    }
    EXPECT_GE(atOnce, config.burstBytes) << "the burst came in pieces";
}

TEST(StationSim, CutResetsEveryListenerAndServesTheNext) {
    StationConfig config;
    config.mp3File = kTone128;
    config.live = true;
    Station station(config);
    Listener a(station.port());
    Listener b(station.port());
    ASSERT_TRUE(eventually([&] { return !a.body().empty() && !b.body().empty(); }));

    station.cutListeners();
    ASSERT_TRUE(eventually(
        [&] { return a.end() != Listener::End::Open && b.end() != Listener::End::Open; }));
    // A cut shows as a reset, unlike the restart of the source further down, which closes
    // connections in an orderly way.
    EXPECT_EQ(a.end(), Listener::End::Reset);
    EXPECT_EQ(b.end(), Listener::End::Reset);
    EXPECT_TRUE(eventually([&] { return station.streamClients() == 0; }));
    const Response next = fetch(station.streamUrl(), {.maxBody = 1000});
    // Reaching maxBody shows that the station still accepts and serves listeners after the cut.
    EXPECT_EQ(next.code, CURLE_WRITE_ERROR) << "the next listener was not served";
}

TEST(StationSim, StallSilencesListenersThenDeliversWhatTheyMissed) {
    const std::string file = readFile(kTone128);
    // In either mode: each listener's own copy of the file, or the live stream.
    for (const auto &[newConnectionsToo, live] : {std::pair{false, false}, std::pair{true, true}}) {
        SCOPED_TRACE(newConnectionsToo ? "the whole path silent" : "the listeners' route silent");
        StationConfig config;
        config.mp3File = kTone128;
        config.live = live;
        Station station(config);
        Listener playing(station.port());
        ASSERT_TRUE(eventually([&] { return !playing.body().empty(); }));
        std::this_thread::sleep_for(300ms);
        // Read before the call, so the stall cannot end earlier than 1500 ms after this moment.
        const auto stalled = Clock::now();
        station.stallListeners(1500ms, newConnectionsToo);
        std::this_thread::sleep_for(300ms);
        // Connects 300 ms into the stall with about 1200 ms of it left, which makes an answer
        // during the stall easy to tell from one after it.
        Listener newcomer(station.port());
        // Waits until 2 s after `stalled`, about half a second past the end of the stall, so that
        // the catching up is recorded too.
        std::this_thread::sleep_for(stalled + 2s - Clock::now());

        const auto pieces = playing.pieces();
        // Becomes the index of the piece that ended the longest silence. It starts at 1, so with
        // fewer than two pieces the assertion after the loop fails before anything is indexed.
        std::size_t gap = 1;
        for (std::size_t i = 1; i < pieces.size(); ++i) {
            if (pieces[i].at - pieces[i - 1].at > pieces[gap].at - pieces[gap - 1].at) {
                gap = i;
            }
        }
        ASSERT_GT(pieces.size(), gap);
        const auto silence = pieces[gap].at - pieces[gap - 1].at;
        EXPECT_GE(silence, 1400ms);
        EXPECT_LT(silence, 1700ms);
        std::size_t caughtUp = 0;
        for (std::size_t i = gap; i < pieces.size(); ++i) {
            caughtUp += pieces[i].at - pieces[gap].at < 100ms ? pieces[i].size : 0;
        }
        // The stall held back 1.5 s, or 24000 bytes. At least 90 % of that, 21600, must come
        // within 100 ms of the first piece after it, whereas playing speed would bring about 1600.
        EXPECT_GE(caughtUp, 0.9 * 1.5 * kBytesPerSecond128) << "the missed audio came late";
        const std::string body = playing.body();
        EXPECT_TRUE(body == looped(file, body.size())) << "audio lost or repeated over the stall";

        const auto first = newcomer.pieces();
        ASSERT_FALSE(first.empty());
        if (newConnectionsToo) {
            EXPECT_GE(first.front().at - stalled, 1500ms) << "answered during the stall";
        } else {
            // Well below the 1200 ms or so that the stall still had to run when this listener
            // connected.
            EXPECT_LT(first.front().at - newcomer.connected(), 300ms) << "stalled too";
        }
    }
}

TEST(StationSim, RestartedSourceClosesListenersAnswersNotFoundAndBeginsOnAFrame) {
    const std::string file = readFile(kTone128);
    StationConfig config;
    config.mp3File = kTone128;
    config.live = true;
    Station station(config);
    Listener before(station.port());
    ASSERT_TRUE(eventually([&] { return !before.body().empty(); }));

    const auto restarted = Clock::now();
    station.restartSource(1s);
    ASSERT_TRUE(eventually([&] { return before.end() != Listener::End::Open; }));
    EXPECT_EQ(before.end(), Listener::End::Closed);
    // Falls within the second in which the source is away: the station itself still answers, but
    // has no stream to offer.
    const Response during = fetch(station.streamUrl());
    ASSERT_EQ(during.code, CURLE_OK);
    EXPECT_EQ(during.head.front(), "HTTP/1.0 404 Not Found");

    // Joins about 300 ms after the source is due back, so there is already some audio to send.
    std::this_thread::sleep_for(restarted + 1300ms - Clock::now());
    Listener after(station.port());
    ASSERT_TRUE(eventually([&] { return after.body().size() >= 4; }));
    std::this_thread::sleep_for(200ms);

    // Never more audio than the source has played since it came back, within a millisecond.
    const std::size_t head = after.received().find("\r\n\r\n") + 4;
    std::size_t received = 0;
    for (const Listener::Piece &piece : after.pieces()) {
        received += piece.size;
        const std::chrono::duration<double> back = piece.at - (restarted + 1s);
        // A piece that comes 0.35 s after the return may bring the total to at most (0.35 + 0.001)
        // * 16000 = 5616 bytes plus the head. The extra millisecond allows 16 bytes.
        EXPECT_LE(received, head + (back.count() + 0.001) * kBytesPerSecond128);
    }
    const std::string body = after.body();
    ASSERT_GE(body.size(), 1024u);
    EXPECT_EQ(static_cast<unsigned char>(body[0]), 0xFF);
    // An MPEG audio frame begins with eleven set bits: the whole first byte and the top three bits
    // of the second.
    EXPECT_EQ(static_cast<unsigned char>(body[1]) & 0xE0, 0xE0) << "not a frame header";
    // The stream need not resume at the start of the file, so its first 1024 bytes are looked up
    // there, and the rest must follow from that place.
    const auto offset = file.find(body.substr(0, 1024));
    ASSERT_NE(offset, std::string::npos);
    EXPECT_TRUE(body == looped(file, body.size(), offset));
}

TEST(StationSim, ProgramAppliesCommandsFromItsInputToItsStations) {
    // Port 0 lets the system pick a free port, which the test then reads from the program's first
    // line.
    Program program({"station-sim", "--live", "--port", "0", "--file", kTone128});
    const std::string serving = program.line();
    const auto portAt = serving.find("127.0.0.1:");
    ASSERT_NE(portAt, std::string::npos) << serving;
    const int port = std::stoi(serving.substr(portAt + 10));
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    Listener listener(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(eventually([&] { return !listener.body().empty(); }));

    // Seven lines bring six answers, in the order sent: the empty line gets none, and the two bad
    // commands give errors without ending the program.
    program.write("stall 100\nstall-all 100\ncut\nrestart 60000\n\nplay\nstall soon\n");
    for (const char *answer :
         {"ok stall 100", "ok stall-all 100", "ok cut", "ok restart 60000",
          "error unknown command 'play'", "error stall takes milliseconds from 0 to 3600000"}) {
        EXPECT_EQ(program.line(), answer);
    }
    EXPECT_TRUE(eventually([&] { return listener.end() == Listener::End::Reset; }));
    // The source was sent away for 60000 ms, so it is still missing when this request comes.
    EXPECT_EQ(fetch(base + "/stream").head.front(), "HTTP/1.0 404 Not Found");

    // The end of its input leaves it serving until the signal.
    program.closeInput();
    // Gives the program time to notice the end of its input, and to exit if it took that as a
    // reason to stop.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(program.running());
    // Playlists are served even while the source is away, so this works although the stream
    // answers 404.
    EXPECT_EQ(fetch(base + "/listen.pls").code, CURLE_OK);
    const int status = program.terminate();
    // The program must catch the signal and exit with 0; being killed by it would make WIFEXITED
    // false.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The process is gone by now, but what it wrote stays readable in the pipe.
    EXPECT_EQ(program.line(), "stopping");
}

} // namespace
