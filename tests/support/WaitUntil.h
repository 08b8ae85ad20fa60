#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Polls `done` until it holds or `bound` has passed; true when it held.
template <typename Predicate>
bool waitUntil(std::chrono::milliseconds bound, Predicate &&done,
               std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

} // namespace testsupport
