// A program that ends without releasing the engine, its streams still connecting or playing,
// still ends normally.
#include "ChildProcess.h"
#include "StationSim.h"
#include "TempDir.h"
#include "ToneStation.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::chrono_literals;

namespace {

// Runs a child program four times: with an address that refuses and one that plays, each ended by
// "return" and by "exit".
TEST(EngineExit, ProgramEndingWithoutFreeExitsWithItsOwnStatus) {
    stationsim::Station playing(testsupport::ToneStation(128));
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(stationsim::closedPort()) + "/listen.pls";
    loopback::TempDir dir("dizod-exit");
    int run = 0;
    for (const std::string &url : {refused, playing.plsUrl()}) {
        for (const char *how : {"return", "exit"}) {
            SCOPED_TRACE(url + " " + how);
            loopback::ChildProcess program;
            // Numbered from run-1 to run-4, so each run keeps its own log for the failure message.
            const std::string log = (dir.path() / ("run-" + std::to_string(++run))).string();
            ASSERT_TRUE(program.start({EXIT_WITHOUT_FREE, url, how}, log)) << program.status();
            EXPECT_TRUE(testsupport::waitUntil(20s, [&] { return !program.running(); }));
            // A child still running after 20 seconds is killed here, so a hang fails the test
            // without leaving a process behind. The wait above is an EXPECT so that this line is
            // reached.
            program.stop(SIGKILL);
            EXPECT_TRUE(program.exitedCleanly()) << program.status() << "\n" << program.logTail();
        }
    }
}

} // namespace
