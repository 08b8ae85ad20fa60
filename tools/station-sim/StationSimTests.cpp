// The station simulator seen from a real HTTP client (libcurl) and, where a client must sit still,
// from bare sockets.
#include "StationSim.h"

#include "HttpGet.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using stationsim::Answer;
using stationsim::Fault;
using stationsim::Station;
using stationsim::StationConfig;

namespace {

const std::string kTone96 = std::string(STATION_SIM_FIXTURES) + "/tone-440-96k.mp3";

std::string readFile(const std::string &path) {
    // Reads in binary mode so the bytes match what goes over the wire. A file that cannot be
    // opened yields an empty string rather than an error, so a test that relies on the contents
    // has to check for that itself.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first `size` bytes of `data` repeated end to end.
std::string looped(const std::string &data, std::size_t size) {
    std::string out;
    // `data` must not be empty, or `out` would never grow and the loop would not end. substr
    // clamps its count to the length of `data`, so whole copies are added until the last one,
    // which is cut to fit: 7 bytes of "abc" come out as "abcabca".
    while (out.size() < size) {
        out += data.substr(0, size - out.size());
    }
    return out;
}

// Brings a text to the form it has inside a metadata block: NUL bytes up to the next multiple of
// 16, since the protocol counts lengths in units of 16. The 27 characters of "StreamTitle='Tone -
// First';" become 32, the 16 of "StreamTitle='A';" stay 16, and an empty text stays empty.
std::string padded(std::string text) {
    text.resize((text.size() + 15) / 16 * 16, '\0');
    return text;
}

using httpget::Response;

Response fetch(const std::string &url, const httpget::Options &options = {}) {
    return httpget::Get(url, options);
}

// Splits an ICY body into its audio bytes and its metadata blocks (padding kept). A block out
// of place shows up as audio that no longer matches the file.
struct IcyBody {
    std::string audio;
    // A length byte of 0 is kept here as an empty string, so the position of a block in the list
    // is also the position of its interval in the stream.
    std::vector<std::string> blocks;
};

// Walks the body as a player would: `metaint` audio bytes, one length byte, then that many times
// 16 bytes of text. It needs the body from its very first byte, because nothing in the stream
// marks where an interval starts.
IcyBody splitIcy(const std::string &body, std::size_t metaint) {
    IcyBody out;
    std::size_t pos = 0;
    while (true) {
        const std::size_t audio = std::min(metaint, body.size() - pos);
        out.audio += body.substr(pos, audio);
        pos += audio;
        // The body may stop anywhere. A short run of audio is kept as it is, and a body that ends
        // exactly after a full interval has no length byte to read yet, so body[pos] must not be
        // touched.
        if (audio < metaint || pos == body.size()) {
            break;
        }
        // The cast matters where char is signed: a length byte of 255 has to give 4080, not a
        // negative number turned into a huge size.
        const std::size_t length = static_cast<unsigned char>(body[pos]) * 16u;
        // A block that has only partly arrived is left out, so callers that split a growing body
        // see whole blocks only. The missing one appears on a later call.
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
    // Connects and sends in one go, and throws if any step fails or the request goes out only in
    // part. The socket then stays open and unread until the object dies, so whatever the station
    // sends piles up in the socket buffers and finally blocks its sender.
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
    ~IdleClient() { ::close(fd_); }
    IdleClient(const IdleClient &) = delete;
    IdleClient &operator=(const IdleClient &) = delete;

  private:
    int fd_;
};

// Polls for state that other threads change. The condition is tested before the deadline, so it
// runs at least once and returns immediately if already true; a false one gives up after about 10
// seconds instead of hanging the test.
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
        config.nameHeaders = {"icy-name: Jazz", "icy-name:Second"};
        config.extraHeaders = {"icy-genre:Tones"};
        config.burstBytes = file.size() + 5000; // enough to see the file wrap around at once
        Station station(config);

        // Without "Icy-MetaData: 1" the body is pure audio and no metaint is announced.
        const Response r = fetch(station.streamUrl(), {.maxBody = file.size() + 5000});
        // The stream has no end of its own, so the client has to break off at `maxBody`, which
        // libcurl reports as a write error. CURLE_OK would mean that the server closed first.
        ASSERT_EQ(r.code, CURLE_WRITE_ERROR) << "the stream ended early";
        const std::vector<std::string> expectedHead = {statusLine,       "Content-Type: audio/mpeg",
                                                       "icy-name: Jazz", "icy-name:Second",
                                                       "icy-br:96",      "icy-genre:Tones"};
        // The whole head is compared, so order, repeats and the blank after a colon all count. An
        // icy-metaint line would also fail here, although `metaint` is at its default of 8192.
        EXPECT_EQ(r.head, expectedHead);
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
    // The expected value starts with a blank because header() is matched against everything after
    // the colon. The icy-* values elsewhere are expected without one, as those lines are sent
    // without it.
    EXPECT_EQ(pls.header("Content-Type"), " audio/x-scpls");
    EXPECT_EQ(pls.body, "[playlist]\nNumberOfEntries=1\nFile1=" + stream +
                            "\nTitle1=Dizod Evod Erizud\nLength1=-1\nVersion=2\n");

    const Response m3u = fetch(station.m3uUrl());
    ASSERT_EQ(m3u.code, CURLE_OK);
    EXPECT_EQ(m3u.header("Content-Type"), " audio/x-mpegurl");
    EXPECT_EQ(m3u.body, "#EXTM3U\n#EXTINF:-1,Dizod Evod Erizud\n" + stream + "\n");

    const Response missing = fetch("http://127.0.0.1:" + std::to_string(station.port()) + "/x");
    // An HTTP error status is still a completed transfer for libcurl, so the 404 has to be checked
    // in the head. The request counts like the two before it, which gives the 3 below.
    ASSERT_EQ(missing.code, CURLE_OK);
    EXPECT_EQ(missing.head.front(), "HTTP/1.0 404 Not Found");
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
    // Holds doubled quotes, a semicolon inside the value and a field ahead of StreamTitle, to show
    // that the text is passed on untouched. A hex escape runs on as long as hex digits follow, so
    // a letter from a to f directly after \xa9 would become part of it.
    const std::string raw = "StreamUrl='x';StreamTitle='It''s; \xc3\xa9t\xc3\xa9';";
    int clientsWhileStreaming = 0;
    const Response r =
        fetch(station.streamUrl(),
              {.icyMetadata = true, .maxBody = 1 << 20, .onBody = [&](const std::string &body) {
                   // Sampled inside the callback because the connection is certain to be open only
                   // while the body is arriving.
                   clientsWhileStreaming = station.streamClients();
                   const IcyBody icy = splitIcy(body, 1000);
                   const auto has = [&](const std::string &text) {
                       return std::ranges::find(icy.blocks, padded(text)) != icy.blocks.end();
                   };
                   // The callback gets the whole body so far and works out its stage from the
                   // blocks in it: three blocks seen, then the second title, then the raw text,
                   // then stop. A setter may be called several times before its text arrives;
                   // repeating the same text must not produce another block with content.
                   if (icy.blocks.size() >= 3 && !has("StreamTitle='" + second + "';")) {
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
    EXPECT_TRUE(icy.audio == looped(file, icy.audio.size())) << "audio bytes lost or reordered";
    std::vector<std::string> changes;
    for (const std::string &block : icy.blocks) {
        // Empty blocks mean that the text has not changed. With them removed, the list shows each
        // text the station really sent, and a text sent twice would make it too long.
        if (!block.empty()) {
            changes.push_back(block);
        }
    }
    const std::vector<std::string> expected = {padded("StreamTitle='Tone - First';"),
                                               padded("StreamTitle='" + second + "';"),
                                               padded(raw)};
    EXPECT_EQ(changes, expected);
    // Checked on the unfiltered blocks, since the list of changes would hide empty blocks sent
    // before the first title.
    EXPECT_EQ(icy.blocks.front(), expected.front()) << "a new client first gets the current title";

    // The station notices a departed client on its own thread, some time after the transfer has
    // ended here, so the count has to be waited for.
    EXPECT_TRUE(eventually([&] { return station.streamClients() == 0; }));
}

TEST(StationSim, TitlesCycleOnTheirSchedule) {
    StationConfig config;
    config.mp3File = kTone96;
    // At the default 128 kbps, about 16000 bytes a second, 500 bytes take some 31 ms. Several
    // blocks therefore fall within each 300 ms title and none is skipped. No burst is sent, so the
    // blocks are paced from the start.
    config.metaint = 500;
    config.burstBytes = 0;
    config.titles = {"A", "B"};
    config.titleInterval = 300ms;
    Station station(config);

    std::vector<std::string> changes;
    const Response r = fetch(station.streamUrl(),
                             {.icyMetadata = true, .onBody = [&](const std::string &body) {
                                  // The body is split again from its beginning on each call, so
                                  // the list must start empty or earlier blocks would be counted
                                  // twice.
                                  changes.clear();
                                  for (const std::string &block : splitIcy(body, 500).blocks) {
                                      if (!block.empty()) {
                                          changes.push_back(block);
                                      }
                                  }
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
    // The timeout is what ends this request, as the station keeps the socket open. The count of 1
    // below shows that the request was read, not just left waiting.
    const Response r = fetch(station.plsUrl(), {.timeoutMs = 500});
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(r.head.empty());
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
    // The head gives no length, so for libcurl the closing of the connection is the normal end of
    // the body.
    ASSERT_EQ(r.code, CURLE_OK) << "the server should close the connection";
    ASSERT_EQ(r.body.size(), 5000u);
    const IcyBody icy = splitIcy(r.body, 1000);
    EXPECT_TRUE(icy.audio == looped(file, icy.audio.size()));
    // The first block takes 1 + 32 bytes and later ones only their length byte, as the title stays
    // the same. The blocks end at 1033, 2034, 3035 and 4036, and the remaining 964 bytes are too
    // few for a fifth interval.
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
    // One round is 1000 audio bytes, a length byte and 4080 bytes of text, 5081 in all, so this
    // asks for three rounds.
    const Response r = fetch(bad.streamUrl(), {.icyMetadata = true, .maxBody = 3 * 5081});
    const IcyBody icy = splitIcy(r.body, 1000);
    // Without this check a body with no blocks would pass the loop below unnoticed.
    ASSERT_GE(icy.blocks.size(), 2u);
    for (const std::string &block : icy.blocks) {
        EXPECT_EQ(block.size(), 255u * 16u);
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
        // The check needs the 302 itself, so the redirect must not be followed; following it would
        // go round in circles.
        const Response r = fetch(redirects.url(from));
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.head.front(), "HTTP/1.0 302 Found");
        EXPECT_EQ(r.header("Location"), " " + redirects.url(to));
    }

    StationConfig endless;
    endless.fault = Fault::EndlessHeaders;
    Station trickle(endless);
    // At one header line every 100 ms, 700 ms leave ample room for the three lines needed below.
    const Response r = fetch(trickle.streamUrl(), {.timeoutMs = 700});
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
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

    // The limit is above the 10 MiB of padding plus entries, so the transfer ends because the
    // station has finished, and CURLE_OK proves that the playlist came whole.
    const Response pls = fetch(station.plsUrl(), {.maxBody = 11 << 20});
    ASSERT_EQ(pls.code, CURLE_OK);
    EXPECT_GE(pls.body.size(), 10u << 20);
    // rfind with position 0 can match only at the very start, which makes this a prefix test that
    // does not search the 10 MiB.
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
    // The header claims -1 while the interval of 0 sends no blocks at all. The client asks for
    // metadata here, so the pure audio below is due to the interval and not to a missing request
    // header.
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
    // One round is a single audio byte, a length byte and 4080 bytes of text, so 4082 bytes, and
    // five rounds are requested.
    const Response f = fetch(station.streamUrl(), {.icyMetadata = true, .maxBody = 5 * 4082});
    EXPECT_EQ(f.header("icy-metaint"), "1");
    const IcyBody icy = splitIcy(f.body, 1);
    ASSERT_GE(icy.blocks.size(), 5u);
    EXPECT_TRUE(icy.audio == looped(file, icy.audio.size()));
    std::string text = "StreamTitle='Tone - First';";
    // The 27 characters of the title are followed by 4053 blanks, not NULs, so padded() does not
    // fit here. Each block must match in full, even though the title never changes.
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
    // One byte every 50 ms gives about 12 in 600 ms. The bound of 100 leaves slack for timing yet
    // stays far below the default burst of 65536 bytes.
    EXPECT_LT(r.body.size(), 100u) << "a burst instead of a drip";

    StationConfig cut;
    cut.mp3File = kTone96;
    cut.fault = Fault::DropAfterTime;
    cut.dropAfterTime = 300ms;
    Station station(cut);
    // Neither a timeout nor a size limit is set, so only the station closing the connection ends
    // this call.
    const Response c = fetch(station.streamUrl());
    EXPECT_EQ(c.code, CURLE_OK) << "the server should close the connection";
    EXPECT_GE(c.body.size(), cut.burstBytes);
}

TEST(StationSim, ConstructionFailuresThrow) {
    StationConfig config;
    config.mp3File = kTone96;
    Station first(config);
    // `first` is still alive and holds its port, so the second bind must fail.
    EXPECT_THROW(Station(config, first.port()), std::runtime_error);
    config.mp3File = std::string(STATION_SIM_FIXTURES) + "/missing.mp3";
    // The braces are needed: with parentheses the statement would declare a variable called
    // `config` instead of constructing a station from it.
    EXPECT_THROW(Station{config}, std::runtime_error);
}

TEST(StationSim, DestructorReturnsPromptlyWithClientsConnected) {
    StationConfig config;
    config.mp3File = kTone96;
    config.burstBytes = 64 << 20; // far more than the socket buffers hold: the server blocks
    // Declared before the stations so that it is destroyed after them. Even when an ASSERT leaves
    // the test early, the stations shut down with their clients still connected.
    std::vector<std::unique_ptr<IdleClient>> clients;
    auto station = std::make_unique<Station>(config);
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<IdleClient>(
            station->port(), "GET /stream HTTP/1.0\r\nIcy-MetaData: 1\r\n\r\n"));
    }
    // One more that connects and never finishes its request.
    clients.push_back(std::make_unique<IdleClient>(station->port(), "GET /stream HTTP/1.0\r\n"));
    // Waits until the three streams are being served, so the destructor meets busy connections.
    // The unfinished request is not counted.
    ASSERT_TRUE(eventually([&] { return station->streamClients() == 3; }));

    StationConfig silent = config;
    silent.fault = Fault::NeverAnswer;
    auto silentStation = std::make_unique<Station>(silent);
    clients.push_back(
        std::make_unique<IdleClient>(silentStation->port(), "GET /stream HTTP/1.0\r\n\r\n"));
    ASSERT_TRUE(eventually([&] { return silentStation->requests() == 1; }));

    // Stations busy with their slowest answers: headers, a drip, a playlist nobody reads.
    std::vector<std::unique_ptr<Station>> hostile;
    // The station without a fault is asked for its playlist, whose 16 MiB of padding blocks the
    // sender just as the large burst does. The other two are asked for the stream.
    for (const Fault fault : {Fault::EndlessHeaders, Fault::SlowDrip, Fault::None}) {
        StationConfig hostileConfig = config;
        hostileConfig.fault = fault;
        hostileConfig.playlistBytes = 16 << 20;
        hostile.push_back(std::make_unique<Station>(hostileConfig));
        clients.push_back(std::make_unique<IdleClient>(
            hostile.back()->port(), fault == Fault::None ? "GET /listen.pls HTTP/1.0\r\n\r\n"
                                                         : "GET /stream HTTP/1.0\r\n\r\n"));
    }
    ASSERT_TRUE(eventually([&] {
        return std::ranges::all_of(hostile, [](const auto &s) { return s->requests() == 1; });
    }));

    // All clients are still open and unread here. The two seconds cover five stations shut down
    // one after another, each destructor joining its threads before the next begins.
    const auto start = std::chrono::steady_clock::now();
    station.reset();
    silentStation.reset();
    hostile.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

} // namespace
