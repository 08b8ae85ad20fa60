// The stream address a playlist named, remembered and asked for beside the playlist's own request:
// seen from the station's side, and compared with what the same station gives without it.
#include "Bass.h"
#include "EngineLifetime.h"
#include "EngineTestSupport.h"
#include "StationHeaders.h"
#include "StationSim.h"
#include "ToneStation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using stationsim::Station;
using testsupport::waitUntil;

namespace {

namespace fs = std::filesystem;

// First line of the address file. One record follows per playlist, as naming() writes it. The
// tests compare the file byte for byte, so a change of format in the engine has to be made here
// too.
constexpr const char *header = "stream addresses 1\n";

// What a listener gets from a create: its error, the answer's header lines and the first title.
struct Heard {
    // Stays BASS_OK unless the create gives no channel. In that case headers and title stay empty,
    // so two failed creates compare equal by their code alone.
    int error = BASS_OK;
    std::vector<std::string> headers;
    std::string title;
    bool operator==(const Heard &) const = default;
};

// GoogleTest prints a Heard through this when a comparison fails. It finds the operator because it
// stands in the same namespace as the type.
std::ostream &operator<<(std::ostream &out, const Heard &heard) {
    out << "error " << heard.error << ", title '" << heard.title << "', headers";
    for (const std::string &line : heard.headers)
        out << " [" << line << "]";
    return out;
}

std::string closedAddress() {
    return "http://127.0.0.1:" + std::to_string(stationsim::closedPort()) + "/stream";
}

// The events from number `first` on, where `first` is a count taken earlier: with 4 noted before
// and 8 now, the last 4 are returned. The clamp keeps the start of the range from passing its end.
// The local copy matters, as both iterators must come from one vector.
std::vector<std::string> since(const Station &station, std::size_t first) {
    const auto events = station.events();
    return {events.begin() + static_cast<std::ptrdiff_t>(std::min(first, events.size())),
            events.end()};
}

// An event that is not there gives the size of the list, so it compares as later than one that is.
std::ptrdiff_t indexOf(const std::vector<std::string> &events, const std::string &event) {
    return std::find(events.begin(), events.end(), event) - events.begin();
}

// The whole file for a single remembered playlist: the header line, then playlist, tab, stream and
// a closing newline.
std::string naming(const std::string &playlist, const std::string &stream) {
    return header + playlist + "\t" + stream + "\n";
}

// Each test runs with the engine open and an address file of its own. Restart() separates what the
// engine remembers while it runs from what it finds in the file, and Open() reduces a create to a
// value that can be compared between runs.
class EngineAddressMemory : public ::testing::Test {
  protected:
    void SetUp() override {
        // Under the test main's own cache folder, in a folder the engine has to create.
        file_ = fs::path(std::getenv("XDG_CACHE_HOME")) /
                testing::UnitTest::GetInstance()->current_test_info()->name() / "addresses";
        // The file does not exist yet, so a test starts with nothing remembered unless it calls
        // WriteFile().
        Start(true);
    }

    void TearDown() override {
        EXPECT_TRUE(BASS_Free());
        // Cleared so that the next test does not begin with this one's file name set.
        BASS_SetConfigPtr(BASS_CONFIG_NET_ADDRESS_FILE, nullptr);
    }

    void Start(bool withFile) {
        ASSERT_TRUE(playback::OpenEngine(0)) << BASS_ErrorGetCode();
        // Null is set explicitly when no file is wanted, since an earlier Start() may have set
        // one. The temporary string behind c_str() lives until the call returns.
        ASSERT_TRUE(BASS_SetConfigPtr(BASS_CONFIG_NET_ADDRESS_FILE,
                                      withFile ? file_.string().c_str() : nullptr));
    }

    // A new run of the engine: what the last one learnt is gone, the file stays.
    void Restart(bool withFile = true) {
        ASSERT_TRUE(BASS_Free());
        Start(withFile);
    }

    // A file that cannot be opened reads as an empty string, which equals no text made by
    // naming(). Binary mode keeps the bytes as written.
    std::string FileText() const {
        std::ifstream in(file_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Replaces the whole file. The unnamed stream is closed at the end of the statement, so the
    // text is on disk before the next create. Tests call this after Restart(), and so rely on the
    // engine reading the file later than when its name is set.
    void WriteFile(const std::string &text) const {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary) << text;
    }

    static Heard Open(const std::string &url) {
        Heard heard;
        const std::uint32_t chan = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
        if (chan == 0) {
            heard.error = BASS_ErrorGetCode();
            return heard;
        }
        // Copied into strings here, because the channel that the tags are read from is freed
        // before the result is returned.
        for (const auto line : playback::TagLines(BASS_ChannelGetTags(chan, BASS_TAG_ICY)))
            heard.headers.emplace_back(line);
        EXPECT_TRUE(waitUntil(10s, [&] { return enginetest::bufferedEnough(chan); }));
        EXPECT_TRUE(waitUntil(5s, [&] { return BASS_ChannelGetTags(chan, BASS_TAG_META); }));
        // A title that never came has already failed the wait above, but that check does not stop
        // the test, so null is still possible here.
        if (const char *meta = BASS_ChannelGetTags(chan, BASS_TAG_META))
            heard.title = meta;
        EXPECT_TRUE(BASS_StreamFree(chan));
        return heard;
    }

    fs::path file_;
};

TEST_F(EngineAddressMemory, TheStreamIsAskedForBesideThePlaylistOnceItHasBeenNamed) {
    stationsim::StationConfig config = testsupport::ToneStation(128);
    // Keeps the playlist's answer back long enough for a stream request made beside it to be
    // logged first.
    config.roundTrip = 300ms;
    Station station(config);

    const Heard first = Open(station.plsUrl());
    ASSERT_EQ(first.error, BASS_OK);
    // With nothing remembered, the stream is asked for only after the playlist has been answered.
    EXPECT_EQ(station.events(),
              (std::vector<std::string>{"request /listen.pls", "answer /listen.pls",
                                        "request /stream", "answer /stream"}));
    EXPECT_EQ(FileText(), naming(station.plsUrl(), station.streamUrl()));

    // The same run remembers it; a new run finds it in the file.
    for (const bool newRun : {false, true}) {
        SCOPED_TRACE(newRun ? "a new run" : "the same run");
        if (newRun)
            Restart();
        const std::size_t before = station.events().size();
        EXPECT_EQ(Open(station.plsUrl()), first);
        const auto events = since(station, before);
        // Asked for before the playlist's answer, thus from memory. A missing request would count
        // as last and fail.
        EXPECT_LT(indexOf(events, "request /stream"), indexOf(events, "answer /listen.pls"));
        // One request in all: the early connection is the one that plays, and the playlist's
        // naming the same address does not open a second.
        EXPECT_EQ(std::count(events.begin(), events.end(), "request /stream"), 1);
    }
}

TEST_F(EngineAddressMemory, AStreamThatAnswersBeforeThePlaylistWaitsForItAndPlaysFromItsStart) {
    Station stream(testsupport::ToneStation(128));
    stationsim::StationConfig config = testsupport::ToneStation(128);
    config.roundTrip = 400ms;
    // Two stations, so that only the playlist is delayed by the 400 ms and the stream can answer
    // well ahead of it.
    config.playlistEntries = {stream.streamUrl()};
    Station playlist(config);
    // Serves twice: it gives the result to compare with, and it makes the engine write the address
    // that the next run finds.
    const Heard without = Open(playlist.plsUrl());
    ASSERT_EQ(without.error, BASS_OK);
    Restart();

    const std::size_t before = stream.events().size();
    EXPECT_EQ(Open(playlist.plsUrl()), without);
    EXPECT_EQ(since(stream, before),
              (std::vector<std::string>{"request /stream", "answer /stream"}));
}

TEST_F(EngineAddressMemory, ARememberedStreamThatFailedIsAskedForAgainWhenThePlaylistNamesIt) {
    stationsim::StationConfig config = testsupport::ToneStation(128);
    config.errorStatus = "404 Not Found";
    // Only the first stream request gets the 404; the second, made once the playlist names the
    // address, is served.
    config.failedStreamRequests = 1;
    Station failingOnce(config);
    // The playlist comes late, so the failure is in before it.
    stationsim::StationConfig slow = testsupport::ToneStation(128);
    slow.roundTrip = 300ms;
    slow.playlistEntries = {failingOnce.streamUrl()};
    Station playlist(slow);
    // The expected result comes from a station that does not fail, as opening the failing one here
    // would use up its single failure.
    Station steady(testsupport::ToneStation(128));
    const Heard without = Open(steady.plsUrl());
    ASSERT_EQ(without.error, BASS_OK);
    Restart();
    // Written after the steady station was opened, since that create left its own record in the
    // file.
    WriteFile(naming(playlist.plsUrl(), failingOnce.streamUrl()));

    EXPECT_EQ(Open(playlist.plsUrl()), without);
    EXPECT_EQ(failingOnce.events(),
              (std::vector<std::string>{"request /stream", "answer /stream", "request /stream",
                                        "answer /stream"}));
}

// The remembered address is not what the playlist gives this time, or is not usable: the listener
// gets what the playlist gives without it, and the file then names what played.
struct Unused {
    // Becomes part of the test's name, so it must be unique and hold only characters GoogleTest
    // accepts there.
    const char *name;
    // The playlist's entries (none: the station's own stream), and the file, given the station
    // and another one that also plays.
    std::function<std::vector<std::string>(const Station &other)> entries;
    std::function<std::string(const std::string &playlist, const Station &station,
                              const Station &other)>
        file;
    // The other station was asked for its stream and then left.
    bool otherAsked = false;
};

const Unused unusedCases[] = {
    {"ThePlaylistNamesAnotherStream",
     {},
     [](auto &playlist, auto &, auto &other) { return naming(playlist, other.streamUrl()); },
     true},
    {"AnEarlierEntryPlays",
     [](auto &other) {
         // The empty first entry is filled in with the station's own stream, which plays although
         // the remembered address is the second entry.
         return std::vector{std::string(), other.streamUrl()};
     },
     [](auto &playlist, auto &, auto &other) { return naming(playlist, other.streamUrl()); }, true},
    {"TheRememberedAddressIsNotFound",
     {},
     [](auto &playlist, auto &station, auto &) { return naming(playlist, station.url("/gone")); }},
    {"TheRememberedAddressRefuses",
     {},
     [](auto &playlist, auto &, auto &) { return naming(playlist, closedAddress()); }},
    {"TheRememberedFirstEntryRefusesAndTheNextPlays",
     [](auto &) {
         return std::vector{closedAddress(), std::string()};
     },
     [](auto &playlist, auto &, auto &) { return naming(playlist, closedAddress()); }},
    {"TheFileIsCorrupt",
     {},
     [](auto &playlist, auto &station, auto &) {
         // A newline stands where the tab belongs, and a control byte follows the address.
         return "stream addresses 1\n" + playlist + "\n" + station.streamUrl() + "\x01\n";
     }},
    {"TheFileIsCutShort",
     {},
     [](auto &playlist, auto &station, auto &) {
         const std::string whole = naming(playlist, station.streamUrl());
         // Only the closing newline is gone, so the address itself still reads whole.
         return whole.substr(0, whole.size() - 1);
     }},
    {"TheFileNamesAnotherScheme",
     {},
     [](auto &playlist, auto &, auto &) { return naming(playlist, "file:///etc/passwd"); }},
    {"TheFileNamesAnOverlongAddress",
     {},
     [](auto &playlist, auto &station, auto &) {
         return naming(playlist, station.url("/" + std::string(3000, 'a')));
     }},
};

class EngineUnusedAddress : public EngineAddressMemory,
                            public ::testing::WithParamInterface<Unused> {};

TEST_P(EngineUnusedAddress, GivesWhatThePlaylistGivesAndRemembersWhatPlayed) {
    const Unused &unused = GetParam();
    Station other(testsupport::ToneStation(96));
    // The station's playlist names its own port, chosen before it listens there: a port another
    // test's connection takes meanwhile is given up for another.
    std::unique_ptr<Station> listening;
    for (int tries = 1; !listening; ++tries) {
        stationsim::StationConfig config = testsupport::ToneStation(128);
        const std::uint16_t port = stationsim::closedPort();
        // The assignment yields the config's own list, so the loop fills the empty entries in
        // place. The config is built anew on each try because these entries hold the port.
        if (unused.entries) {
            // The station's own stream where the case leaves an entry empty.
            for (std::string &entry : config.playlistEntries = unused.entries(other))
                if (entry.empty())
                    entry = "http://127.0.0.1:" + std::to_string(port) + "/stream";
        }
        try {
            listening = std::make_unique<Station>(config, port);
        } catch (const std::runtime_error &) {
            // The fifth failure is passed on, so a lasting fault ends the test instead of looping.
            if (tries == 5) {
                throw;
            }
        }
    }
    Station &station = *listening;

    // The result to compare with comes from a run that neither reads nor writes the file.
    Restart(false);
    const Heard without = Open(station.plsUrl());
    ASSERT_EQ(without.error, BASS_OK);
    Restart();
    WriteFile(unused.file(station.plsUrl(), station, other));

    EXPECT_EQ(Open(station.plsUrl()), without);
    // In every case the station's own stream is what plays, so the file must end as this one
    // record, whatever it held before.
    EXPECT_EQ(FileText(), naming(station.plsUrl(), station.streamUrl()));
    const auto asked = other.events();
    // The log covers both creates, so a count of 1 also shows that the run without the file left
    // the other station alone.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "request /stream"), unused.otherAsked ? 1 : 0);
    EXPECT_TRUE(waitUntil(5s, [&] { return other.streamClients() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Cases, EngineUnusedAddress, ::testing::ValuesIn(unusedCases),
                         [](const auto &test) { return std::string(test.param.name); });

TEST_F(EngineAddressMemory, AFailingPlaylistFailsAsItDoesWithoutTheMemory) {
    stationsim::StationConfig config = testsupport::ToneStation(128);
    config.playlistEntries = {closedAddress()};
    Station station(config);
    // The same string as in the playlist, so the remembered address and the named one agree and
    // both fail.
    WriteFile(naming(station.plsUrl(), config.playlistEntries.front()));
    const std::string before = FileText();

    EXPECT_EQ(Open(station.plsUrl()).error, BASS_ERROR_FILEOPEN);
    // A create that fails neither drops the record nor rewrites it.
    EXPECT_EQ(FileText(), before);
}

TEST_F(EngineAddressMemory, AFileNameOverTheLimitIsRefusedAndTheOneSetStays) {
    const std::string tooLong(4097, 'a');
    EXPECT_FALSE(BASS_SetConfigPtr(BASS_CONFIG_NET_ADDRESS_FILE, tooLong.c_str()));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    Station station(testsupport::ToneStation(128));
    ASSERT_EQ(Open(station.plsUrl()).error, BASS_OK);
    // The record lands in the file set by SetUp(), which shows that the refused name did not
    // displace it.
    EXPECT_EQ(FileText(), naming(station.plsUrl(), station.streamUrl()));
}

} // namespace
