// The engine against the system's resolver, pointed at a name server on this machine that answers
// at once, late, never, or with "no such name".
#include "Bass.h"
#include "EngineLifetime.h"
#include "PrivateNetwork.h"
#include "StationSim.h"
#include "TestNames.h"
#include "ToneStation.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

class NameLookup : public networktest::NameServerTest {
  protected:
    NameLookup() : NameServerTest(1500) {}

    void SetUp() override {
        NameServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        station_ = std::make_unique<stationsim::Station>(testsupport::ToneStation(128));
    }

    void TearDown() override { BASS_Free(); }

    std::string url(const std::string &host) const { return PlaylistUrl(host, station_->port()); }

    std::unique_ptr<stationsim::Station> station_;
};

TEST_F(NameLookup, CreateEndsInItsCodeWithinTheTimeoutWhateverTheNameServerDoes) {
    const struct {
        const char *host;
        int error;
    } cases[] = {
        {"station.test", BASS_OK},
        {"nowhere.test", BASS_ERROR_NONET},
        // Both take far longer than the timeout to answer, if ever.
        {"slow.test", BASS_ERROR_TIMEOUT},
        {"silent.test", BASS_ERROR_TIMEOUT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host);
        const auto started = Clock::now();
        const std::uint32_t chan =
            BASS_StreamCreateURL(url(c.host).c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
        const auto took = Clock::now() - started;
        EXPECT_EQ(BASS_ErrorGetCode(), c.error);
        EXPECT_EQ(chan != 0, c.error == BASS_OK);
        // The timeout, and the second of grace the engine gives its download thread to say why.
        EXPECT_LT(took, 4s);
        BASS_StreamFree(chan);
    }
}

TEST_F(NameLookup, AbortAndFreeEndACreateWaitingForTheNameServerAtOnce) {
    // Far beyond the bounds below: only the abort or the free can end the attempts in time.
    BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, 60000);
    const struct {
        const char *what;
        int (*end)();
        int error;
    } cases[] = {
        {"abort", &BASS_StreamAbortCreate, BASS_ERROR_ABORTED},
        {"free", &BASS_Free, BASS_ERROR_ABORTED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *host : {"slow.test", "silent.test"}) {
            SCOPED_TRACE(host);
            const int queriesBefore = names_->queries();
            int error = BASS_OK;
            Clock::time_point returned;
            std::thread create([&] {
                BASS_StreamCreateURL(url(host).c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
                error = BASS_ErrorGetCode();
                returned = Clock::now();
            });
            ASSERT_TRUE(
                testsupport::waitUntil(10s, [&] { return names_->queries() > queriesBefore; }));
            std::this_thread::sleep_for(100ms);

            const auto called = Clock::now();
            EXPECT_TRUE(c.end());
            const auto callTook = Clock::now() - called;
            create.join();
            EXPECT_EQ(error, c.error);
            EXPECT_LT(returned - called, 1s);
            EXPECT_LT(callTook, 1s);
            if (c.end == &BASS_Free) {
                ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
            }
        }
    }
}

} // namespace
