// Connections opened before the create: what the station sees of them, before the requests and
// after, and what the listener then hears.
#include "Bass.h"
#include "EngineLifetime.h"
#include "EngineTestSupport.h"
#include "StationSim.h"
#include "ToneStation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;
using stationsim::Station;
using testsupport::waitUntil;

namespace {

class EngineWarmConnections : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(playback::OpenEngine(0)) << BASS_ErrorGetCode(); }
    void TearDown() override { BASS_Free(); }

    // The stream's first title, once it is buffered for play; empty when it cannot be created.
    static std::string Play(const std::string &url) {
        const std::uint32_t chan = BASS_StreamCreateURL(url.c_str(), 0, 0, nullptr, nullptr);
        EXPECT_NE(chan, 0u) << BASS_ErrorGetCode();
        if (chan == 0)
            return {};
        EXPECT_TRUE(waitUntil(10s, [&] { return enginetest::bufferedEnough(chan); }));
        EXPECT_TRUE(waitUntil(5s, [&] { return BASS_ChannelGetTags(chan, BASS_TAG_META); }));
        const char *meta = BASS_ChannelGetTags(chan, BASS_TAG_META);
        std::string title = meta != nullptr ? meta : "";
        EXPECT_TRUE(BASS_StreamFree(chan));
        return title;
    }

    // Preconnects and waits until the station has accepted `count` more connections.
    static void Warm(const Station &station, const std::string &url, int count) {
        const int before = station.connections();
        ASSERT_TRUE(BASS_StreamPreconnectURL(url.c_str())) << BASS_ErrorGetCode();
        ASSERT_TRUE(waitUntil(5s, [&] { return station.connections() == before + count; }));
    }
};

stationsim::StationConfig Titled(const std::string &title) {
    stationsim::StationConfig config = testsupport::ToneStation(128);
    config.titles = {title};
    return config;
}

TEST_F(EngineWarmConnections, TheRequestsGoOutOnTheConnectionsOpenedBeforeAndNothingIsSentEarly) {
    Station station(Titled("Warm"));
    // The first play teaches the engine the stream address the playlist names.
    ASSERT_EQ(Play(station.plsUrl()), "StreamTitle='Warm';");
    const int connections = station.connections();
    const int requests = station.requests();

    // To the playlist's server and to the remembered stream address: two, though one server.
    Warm(station, station.plsUrl(), 2);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(station.requests(), requests);
    EXPECT_EQ(station.connectionsWithoutRequest(), 0);

    EXPECT_EQ(Play(station.plsUrl()), "StreamTitle='Warm';");
    EXPECT_EQ(station.requests(), requests + 2);
    // Only the spare beside the playlist's connection, in case the playlist named another
    // stream, is new; it goes unused.
    EXPECT_TRUE(waitUntil(5s, [&] { return station.connectionsWithoutRequest() == 1; }));
    EXPECT_EQ(station.connections(), connections + 3);
}

TEST_F(EngineWarmConnections, AConnectionTheServerHasClosedIsReplacedByANewOne) {
    stationsim::StationConfig config = Titled("Fresh");
    config.requestTimeout = 300ms;
    Station station(config);
    // Without playlists a create opens no spare connection beside its own.
    ASSERT_TRUE(BASS_SetConfig(BASS_CONFIG_NET_PLAYLIST, 0));

    Warm(station, station.streamUrl(), 1);
    ASSERT_TRUE(waitUntil(5s, [&] { return station.connectionsWithoutRequest() == 1; }));
    EXPECT_EQ(Play(station.streamUrl()), "StreamTitle='Fresh';");
    EXPECT_EQ(station.connections(), 2);
    EXPECT_EQ(station.requests(), 1);
}

TEST_F(EngineWarmConnections, AWarmConnectionToAnAddressThePlaylistNoLongerNamesLeavesItsStream) {
    Station before(Titled("Before"));
    Station now(Titled("Now"));
    stationsim::StationConfig config = testsupport::ToneStation(128);
    config.playlistEntries = {before.streamUrl()};
    std::optional<Station> playlist(std::in_place, config);
    const std::string pls = playlist->plsUrl();
    ASSERT_EQ(Play(pls), "StreamTitle='Before';");
    // The playlist names another stream from now on; the engine still remembers the first.
    config.playlistEntries = {now.streamUrl()};
    const std::uint16_t port = playlist->port();
    playlist.reset();
    playlist.emplace(config, port);

    Warm(before, pls, 1);
    EXPECT_EQ(Play(pls), "StreamTitle='Now';");
    EXPECT_TRUE(waitUntil(5s, [&] { return before.streamClients() == 0; }));
    EXPECT_EQ(before.connections(), 2);
}

// Each way a connection nothing has used ends: the station sees it close without a request.
struct Closer {
    const char *name;
    std::function<void()> close;
};

const Closer closers[] = {
    {"Dropped", [] { EXPECT_TRUE(BASS_StreamDropPreconnects()); }},
    {"Freed", [] { EXPECT_TRUE(BASS_Free()); }},
    // The station would wait 5 s for a request; the engine leaves at 10 s.
    {"UnusedFor10s", [] {}},
};

class EngineWarmConnectionEnds : public EngineWarmConnections,
                                 public ::testing::WithParamInterface<Closer> {};

TEST_P(EngineWarmConnectionEnds, OnePerAddressAndClosedWithoutARequest) {
    stationsim::StationConfig config = Titled("Idle");
    config.requestTimeout = 60s;
    Station station(config);
    Warm(station, station.streamUrl(), 1);
    // A second intent for the same address opens nothing more.
    ASSERT_TRUE(BASS_StreamPreconnectURL(station.streamUrl().c_str()));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(station.connections(), 1);

    const auto closed = std::chrono::steady_clock::now();
    GetParam().close();
    EXPECT_TRUE(waitUntil(12s, [&] { return station.connectionsWithoutRequest() == 1; }));
    if (std::string(GetParam().name) == "UnusedFor10s") {
        EXPECT_GE(std::chrono::steady_clock::now() - closed, 9s);
    }
    EXPECT_EQ(station.requests(), 0);
}

INSTANTIATE_TEST_SUITE_P(Closers, EngineWarmConnectionEnds, ::testing::ValuesIn(closers),
                         [](const ::testing::TestParamInfo<Closer> &closer) {
                             return std::string(closer.param.name);
                         });

TEST_F(EngineWarmConnections, AddressesACreateWouldRefuseAreRefused) {
    EXPECT_FALSE(BASS_StreamPreconnectURL(nullptr));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
    EXPECT_FALSE(BASS_StreamPreconnectURL("ftp://127.0.0.1/stream"));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_PROTOCOL);
    ASSERT_TRUE(BASS_Free());
    EXPECT_FALSE(BASS_StreamPreconnectURL("http://127.0.0.1/stream"));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_INIT);
    EXPECT_TRUE(BASS_StreamDropPreconnects());
}

} // namespace
