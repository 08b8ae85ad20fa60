// Failures thrown on the engine's own threads and from callbacks end that stream with a code, and
// the process plays on. Allocations fail on demand on one engine thread, by its name.
#include "Bass.h"
#include "EngineLifetime.h"
#include "StationSim.h"
#include "ToneStation.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;

namespace {
// The name of the engine thread whose allocations fail; null for none.
std::atomic<const char *> failingThread{nullptr};
} // namespace

// Replaces the allocator for the whole program, test and station included, which is why a failure
// is limited to the thread with the given name. Nothing on the way to the throw may call operator
// new, or it would recurse.
void *operator new(std::size_t size) {
    if (const char *name = failingThread.load()) {
        // Linux thread names take at most 16 bytes with the terminator, so a longer name in
        // failingThread would never match.
        char mine[16] = {};
        prctl(PR_GET_NAME, mine);
        if (std::strcmp(mine, name) == 0)
            throw std::bad_alloc();
    }
    // malloc may return null for a size of zero, which would pass for lack of memory; one byte is
    // asked for instead.
    if (void *memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void operator delete(void *memory) noexcept {
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

// Failures last as long as this object and end with its scope, even when an ASSERT returns early.
// Only the pointer is kept, so the name must outlive it; the tests pass literals.
struct FailingThread {
    explicit FailingThread(const char *name) { failingThread = name; }
    ~FailingThread() { failingThread = nullptr; }
};

class EngineExceptions : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(playback::OpenEngine(0));
        config_ = testsupport::ToneStation(128);
        // Titles can come often: at 128 kbps, 16000 bytes a second, there is room for one every
        // 0.128 s.
        config_.metaint = 2048;
    }
    void TearDown() override { EXPECT_TRUE(BASS_Free()); }

    stationsim::StationConfig config_;
};

std::atomic<int> syncCalls{0};

// Counts before it throws, so a waiting test sees the call although it never returns normally.
void ThrowingSync(std::uint32_t, std::uint32_t, std::uint32_t, void *) {
    ++syncCalls;
    throw std::runtime_error("a callback written in C++ that throws");
}

TEST_F(EngineExceptions, LackOfMemoryOnTheDownloadThreadFailsTheCreateWithItsCode) {
    stationsim::Station station(config_);
    {
        FailingThread failing("bass-download");
        EXPECT_EQ(BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr), 0u);
        EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_MEM);
    }
    // The same create with memory available again, to show that the failure left the engine
    // usable.
    const std::uint32_t chan =
        BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr);
    EXPECT_NE(chan, 0u) << BASS_ErrorGetCode();
    EXPECT_TRUE(BASS_StreamFree(chan));
}

TEST_F(EngineExceptions, LackOfMemoryWhilePlayingEndsThatStreamOnly) {
    stationsim::Station station(config_);
    const std::uint32_t chan =
        BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));
    {
        FailingThread failing("bass-download");
        // The next title needs memory on the download thread.
        station.setTitle("Out Of Memory");
        EXPECT_TRUE(testsupport::waitUntil(10s, [&] { return station.streamClients() == 0; }));
    }
    // The handle must still be there to free after the stream has ended by itself.
    EXPECT_TRUE(BASS_StreamFree(chan));
    const std::uint32_t next =
        BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr);
    EXPECT_NE(next, 0u) << BASS_ErrorGetCode();
}

TEST_F(EngineExceptions, ThrowingSyncCallbackLeavesTheSyncThreadRunning) {
    stationsim::Station station(config_);
    const std::uint32_t chan =
        BASS_StreamCreateURL(station.plsUrl().c_str(), 0, 0, nullptr, nullptr);
    ASSERT_NE(chan, 0u) << BASS_ErrorGetCode();
    ASSERT_NE(BASS_ChannelSetSync(chan, BASS_SYNC_META, 0, &ThrowingSync, nullptr), 0u);
    // A title's sync runs as its audio is played.
    ASSERT_TRUE(BASS_ChannelPlay(chan, 0));
    station.setTitle("One");
    ASSERT_TRUE(testsupport::waitUntil(10s, [] { return syncCalls >= 1; }));
    station.setTitle("Two");
    // The second call is the proof: it can only come if the thread outlived the first exception.
    EXPECT_TRUE(testsupport::waitUntil(10s, [] { return syncCalls >= 2; }));
}

} // namespace
