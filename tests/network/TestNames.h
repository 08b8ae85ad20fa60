#pragma once

#include "NameServer.h"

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

} // namespace networktest
