// Hostile and broken servers on loopback, and addresses the engine refuses, met through Bass.h as
// the player meets them: each ends in a clear error within the timeout or in a stream that plays,
// never in a crash or a hang, and the process's memory stays bounded.
#include "Bass.h"
#include "EngineLifetime.h"
#include "EngineTestSupport.h"
#include "StationSim.h"
#include "ToneStation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using stationsim::Fault;
using stationsim::Station;
using stationsim::StationConfig;
using testsupport::waitUntil;

namespace {

using Clock = std::chrono::steady_clock;

// Beyond the connection timeout the engine may take its own short grace to report why.
constexpr auto createMargin = 2s;
// A create still running this long is hung; it is aborted so the other scenarios still run.
constexpr auto hangBound = 30s;
// The longest a BASS_StreamFree of a playing stream may take.
constexpr auto freeBound = 2s;
// 204800 kB, that is 200 MiB, in the unit /proc reports.
constexpr long rssGrowthBoundKb = 200 * 1024;

// Resident memory of this process in kB, or -1 if the status file has no such line.
long rssKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // rfind from position 0 tests only the start of the line. The six characters of the label
        // are then cut off, and stol skips the blanks before the number and stops at the unit
        // after it.
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

StationConfig tone(Fault fault = Fault::None) {
    return testsupport::ToneStation(128, fault);
}

// An address where nothing listens, so a connection to it is refused.
std::string closedAddress() {
    return "http://127.0.0.1:" + std::to_string(stationsim::closedPort()) + "/stream";
}

// The stations of one scenario; a playlist may point from one to another.
class Servers {
  public:
    // Each station is held by pointer, so a reference returned here stays valid when a later add
    // makes the vector grow.
    Station &add(StationConfig config) {
        return *stations_.emplace_back(std::make_unique<Station>(std::move(config)));
    }
    // Stations are numbered in the order they were added, from 0; an index beyond the last throws.
    Station &at(std::size_t index) { return *stations_.at(index); }

  private:
    std::vector<std::unique_ptr<Station>> stations_;
};

// PlaysOrFails accepts either result, but not a sloppy one: a failure must still carry an error
// code, and a stream must still play and be freed in time.
enum class Outcome { Plays, Fails, PlaysOrFails };

// One row of a test table. The rows are filled by position, so the order of the fields matters,
// and fields left off the end take their defaults: no error code, a timeout of five seconds and no
// further checks.
struct Scenario {
    std::string name;
    // Starts the scenario's stations and gives the address the player opens.
    std::function<std::string(Servers &)> setUp;
    Outcome outcome;
    int code = BASS_OK; // the error for Outcome::Fails
    std::chrono::milliseconds timeout{5000};
    // Further checks on a stream that plays.
    std::function<void(Servers &, std::uint32_t chan)> whilePlaying = nullptr;
};

// What a create gave: the handle, 0 on failure, the error code read right after it, and the time
// it took.
struct Created {
    std::uint32_t chan = 0;
    int code = BASS_OK;
    Clock::duration took{};
};

// Opens the address on a thread of its own, so that the test can stop waiting when the call hangs.
// The url is copied into that thread.
Created createAsThePlayerDoes(const std::string &url) {
    const auto started = Clock::now();
    auto result = std::async(std::launch::async, [url] {
        const std::uint32_t chan =
            BASS_StreamCreateURL(url.c_str(), 0, BASS_STREAM_STATUS, nullptr, nullptr);
        // The error code is kept per thread, so it must be read on the thread that made the call.
        return std::pair{chan, BASS_ErrorGetCode()};
    });
    if (result.wait_for(hangBound) != std::future_status::ready) {
        ADD_FAILURE() << "BASS_StreamCreateURL hangs";
        // Without the abort, the get below would block for as long as the create does.
        BASS_StreamAbortCreate();
    }
    const auto [chan, code] = result.get();
    return {chan, code, Clock::now() - started};
}

// Opens the engine for each test and watches the process's memory across all its scenarios. run
// takes a table row from its address to its outcome, and hands streams that open to play.
class EngineFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(playback::OpenEngine(0)) << BASS_ErrorGetCode();
        // Measured once the engine is open, so its own start-up does not count as growth.
        rssBefore_ = rssKb();
    }

    void TearDown() override {
        // Scenarios that end in an error never reach play, so this last sample is the one that
        // covers what they left behind.
        rssPeak_ = std::max(rssPeak_, rssKb());
        EXPECT_LT(rssPeak_ - rssBefore_, rssGrowthBoundKb)
            << "memory grew from " << rssBefore_ << " kB to " << rssPeak_ << " kB";
        EXPECT_TRUE(BASS_Free());
    }

    void run(const std::vector<Scenario> &scenarios) {
        for (const Scenario &scenario : scenarios) {
            SCOPED_TRACE(scenario.name);
            // The stations live for one scenario. They are declared before the stream is opened
            // and destroyed after play has freed it, so no server vanishes while its stream is
            // being checked.
            Servers servers;
            const std::string url = scenario.setUp(servers);
            // Set before the create it should govern, and again for each scenario, since the
            // setting would otherwise carry over from the one before.
            BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT,
                           static_cast<std::uint32_t>(scenario.timeout.count()));
            const Created created = createAsThePlayerDoes(url);
            // With a timeout of 1000 ms, for example, the create must be back within 3 seconds.
            EXPECT_LT(created.took, scenario.timeout + createMargin);
            // A handle of 0 means failure. An error code is then required whatever the outcome
            // due, while the exact code is compared only for Outcome::Fails.
            if (created.chan == 0) {
                EXPECT_NE(created.code, BASS_OK);
                EXPECT_NE(scenario.outcome, Outcome::Plays) << "failed with " << created.code;
                if (scenario.outcome == Outcome::Fails) {
                    EXPECT_EQ(created.code, scenario.code);
                }
                continue;
            }
            EXPECT_NE(scenario.outcome, Outcome::Fails)
                << "a stream where error " << scenario.code << " was due";
            play(servers, scenario, created.chan);
        }
    }

    // Checks that a created stream really advances, runs the scenario's own checks while it plays,
    // then frees it against the clock.
    void play(Servers &servers, const Scenario &scenario, std::uint32_t chan) {
        EXPECT_TRUE(BASS_ChannelPlay(chan, 0)) << BASS_ErrorGetCode();
        const std::uint64_t before = BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT);
        // A second of the 128 kbps tone.
        EXPECT_TRUE(waitUntil(5s, [&] {
            // 128 kbit/s is 16000 bytes per second. The position must pass the starting one by
            // more than that, within 5 seconds.
            return BASS_StreamGetFilePosition(chan, BASS_FILEPOS_CURRENT) > before + 16000;
        })) << "the stream does not play";
        if (scenario.whilePlaying) {
            scenario.whilePlaying(servers, chan);
        }
        // Sampled before the free, while the stream still holds its buffers.
        rssPeak_ = std::max(rssPeak_, rssKb());
        const auto started = Clock::now();
        EXPECT_TRUE(BASS_StreamFree(chan));
        EXPECT_LT(Clock::now() - started, freeBound);
    }

    long rssBefore_ = 0;
    long rssPeak_ = 0;
};

TEST_F(EngineFaults, BrokenAnswersEndInTheirErrorCode) {
    // Builds a setUp function for one status line. The inner function copies the status because it
    // runs later, from run, when this call has long returned.
    const auto errorStatus = [](std::string status) {
        return [status](Servers &servers) {
            StationConfig config = tone(Fault::ErrorStatus);
            config.errorStatus = status;
            return servers.add(config).streamUrl();
        };
    };
    const auto address = [](std::string url) { return [url](Servers &) { return url; }; };
    run({
        {"file address", address("file:///etc/passwd"), Outcome::Fails, BASS_ERROR_PROTOCOL},
        {"ftp address", address("ftp://127.0.0.1/x.mp3"), Outcome::Fails, BASS_ERROR_PROTOCOL},
        {"not an address", address("not an address"), Outcome::Fails, BASS_ERROR_PROTOCOL},
        {"refused connection", [](Servers &) { return closedAddress(); }, Outcome::Fails,
         BASS_ERROR_FILEOPEN},
        {"1 MiB header line",
         [](Servers &servers) {
             StationConfig config = tone();
             // 1 << 20 is 1048576 filler characters in a single header line.
             config.extraHeaders = {"X-Filler: " + std::string(1 << 20, 'x')};
             return servers.add(config).streamUrl();
         },
         Outcome::Fails, BASS_ERROR_FILEFORM},
        {"10 MiB playlist",
         [](Servers &servers) {
             StationConfig config = tone();
             // 10 << 20 is 10485760 bytes, far more than any real playlist needs.
             config.playlistBytes = 10 << 20;
             return servers.add(config).plsUrl();
         },
         Outcome::Fails, BASS_ERROR_FILEFORM},
        {"playlist of other schemes only",
         [](Servers &servers) {
             StationConfig config = tone();
             // No entry has a scheme the engine opens, so the expected code is the same as for
             // opening such an address directly.
             config.playlistEntries = {"file:///etc/passwd", "ftp://127.0.0.1/x.mp3",
                                       "rtsp://127.0.0.1/live", "mms://127.0.0.1/live"};
             return servers.add(config).plsUrl();
         },
         Outcome::Fails, BASS_ERROR_PROTOCOL},
        {"redirect to itself",
         [](Servers &servers) { return servers.add(tone(Fault::RedirectLoop)).streamUrl(); },
         Outcome::Fails, BASS_ERROR_FILEOPEN},
        {"redirects between two paths",
         [](Servers &servers) { return servers.add(tone(Fault::RedirectLoop)).url("/a"); },
         Outcome::Fails, BASS_ERROR_FILEOPEN},
        {"404", errorStatus("404 Not Found"), Outcome::Fails, BASS_ERROR_FILEOPEN},
        {"403", errorStatus("403 Forbidden"), Outcome::Fails, BASS_ERROR_DENIED},
        {"401", errorStatus("401 Unauthorized"), Outcome::Fails, BASS_ERROR_DENIED},
        {"HTML page",
         [](Servers &servers) { return servers.add(tone(Fault::NotAudio)).streamUrl(); },
         Outcome::Fails, BASS_ERROR_FILEFORM},
        {"random bytes as audio/mpeg",
         [](Servers &servers) { return servers.add(tone(Fault::RandomAudio)).streamUrl(); },
         Outcome::Fails, BASS_ERROR_FILEFORM},
    });
}

// Some of these servers do keep sending. The slow ones must not gain time with each byte: with a
// timeout of 2000 ms the create has to end within 4 seconds.
TEST_F(EngineFaults, StalledServersTimeOut) {
    run({
        {"accepted, never answered",
         [](Servers &servers) { return servers.add(tone(Fault::NeverAnswer)).streamUrl(); },
         Outcome::Fails, BASS_ERROR_TIMEOUT},
        {"headers that never end",
         [](Servers &servers) { return servers.add(tone(Fault::EndlessHeaders)).streamUrl(); },
         Outcome::Fails, BASS_ERROR_TIMEOUT, 2000ms},
        {"a byte every 50 ms",
         [](Servers &servers) { return servers.add(tone(Fault::SlowDrip)).streamUrl(); },
         Outcome::Fails, BASS_ERROR_TIMEOUT, 2000ms},
        // Entries are tried for two timeouts at most, however many there are.
        {"a playlist of silent entries",
         [](Servers &servers) {
             const std::string silent = servers.add(tone(Fault::NeverAnswer)).streamUrl();
             auto config = tone(Fault::None);
             // Waiting a full timeout on each of the ten entries would take 10 seconds, whereas
             // run allows 3 here: the timeout of one second plus the margin of two.
             config.playlistEntries.assign(10, silent);
             return servers.add(config).plsUrl();
         },
         Outcome::Fails, BASS_ERROR_TIMEOUT, 1000ms},
    });
}

TEST_F(EngineFaults, OddStreamsPlayOrFailCleanly) {
    // Pairs the interval the header announces with the one the station really uses; 0 means that
    // no metadata is sent. The two disagree on purpose.
    const auto metaint = [](std::string header, std::size_t real) {
        return [header, real](Servers &servers) {
            StationConfig config = tone();
            config.metaintHeader = header;
            config.metaint = real;
            return servers.add(config).streamUrl();
        };
    };
    run({
        {"metadata of 4080 bytes after every audio byte",
         [](Servers &servers) {
             StationConfig config = tone(Fault::FullMetadata);
             config.metaint = 1;
             return servers.add(config).streamUrl();
         },
         Outcome::Plays, BASS_OK, 5000ms,
         [](Servers &, std::uint32_t chan) {
             const char *meta = BASS_ChannelGetTags(chan, BASS_TAG_META);
             ASSERT_NE(meta, nullptr);
             // 4080 is the largest block the format can carry: its length byte counts units of 16
             // bytes, and 255 * 16 = 4080.
             EXPECT_EQ(std::strlen(meta), 4080u);
             // A search from position 0 makes this a test of the beginning: the title comes first
             // and blanks follow it.
             EXPECT_EQ(std::string(meta).rfind("StreamTitle='Tone - First';  ", 0), 0u);
         }},
        {"random binary metadata",
         [](Servers &servers) { return servers.add(tone(Fault::BadMetadata)).streamUrl(); },
         Outcome::Plays, BASS_OK, 5000ms,
         [](Servers &, std::uint32_t chan) {
             const char *meta = BASS_ChannelGetTags(chan, BASS_TAG_META);
             ASSERT_NE(meta, nullptr);
             // strlen stops at the first zero byte, so the full length also shows that the tag has
             // none inside it.
             EXPECT_EQ(std::strlen(meta), 4080u);
         }},
        {"icy-metaint -1, no metadata", metaint("-1", 0), Outcome::Plays},
        {"icy-metaint 0, no metadata", metaint("0", 0), Outcome::Plays},
        {"icy-metaint huge, no metadata", metaint("99999999999999999999", 0), Outcome::Plays},
        {"icy-metaint garbage, no metadata", metaint("lots", 0), Outcome::Plays},
        {"icy-metaint 2^32+1, metadata every 8192", metaint("4294967297", 8192),
         Outcome::PlaysOrFails},
        {"icy-metaint 1, metadata every 8192", metaint("1", 8192), Outcome::PlaysOrFails},
        {"cut after two seconds",
         [](Servers &servers) {
             StationConfig config = tone(Fault::DropAfterTime);
             config.dropAfterTime = 2s;
             return servers.add(config).plsUrl();
         },
         Outcome::Plays, BASS_OK, 5000ms,
         [](Servers &servers, std::uint32_t) {
             // The playlist, the stream, then the reconnection.
             EXPECT_TRUE(waitUntil(10s, [&] { return servers.at(0).requests() >= 3; }));
         }},
        {"first playlist entry dead, second good",
         [](Servers &servers) {
             const std::string good = servers.add(tone()).streamUrl();
             StationConfig config = tone();
             // The create must get past the refused first entry by itself and return a stream from
             // the second.
             config.playlistEntries = {closedAddress(), good};
             return servers.add(config).plsUrl();
         },
         Outcome::Plays},
    });
}

} // namespace
