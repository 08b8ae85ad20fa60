#pragma once

#include "Bass.h"
#include "EngineLifetime.h"
#include "NameServer.h"
#include "PrivateNetwork.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace networktest {

// The names the tests look up, on the name server of the test's own network (port 53, where the
// system's resolver asks): station.test answers 127.0.0.1 at once, slow.test 20 s late,
// silent.test never, and nowhere.test has no such name.
inline std::unique_ptr<nameserver::NameServer> StartNameServer() {
    using namespace std::chrono_literals;
    using nameserver::Answer;
    return std::make_unique<nameserver::NameServer>(
        "127.0.0.1", 53,
        std::map<std::string, Answer>{
            {"station.test", {}},
            {"slow.test", {.delay = 20s}},
            {"silent.test", {.kind = Answer::Kind::Silent}},
            {"nowhere.test", {.kind = Answer::Kind::NoSuchName}},
        });
}

// The engine with the player's settings and the given timeout, in the test's own network with the
// name server above running. Skips outside a network namespace of its own.
class NameServerTest : public testing::Test {
  protected:
    explicit NameServerTest(int timeoutMs) : timeoutMs_(timeoutMs) {}

    void SetUp() override {
        if (!testsupport::inPrivateNetwork())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        ASSERT_TRUE(playback::OpenEngine(0));
        BASS_SetConfig(BASS_CONFIG_NET_TIMEOUT, static_cast<std::uint32_t>(timeoutMs_));
        names_ = StartNameServer();
    }

    // The station's playlist on host, at the port of a station on this machine.
    static std::string PlaylistUrl(const std::string &host, int port) {
        return "http://" + host + ":" + std::to_string(port) + "/listen.pls";
    }

    std::unique_ptr<nameserver::NameServer> names_;

  private:
    const int timeoutMs_;
};

} // namespace networktest
