#include "ByteBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bass::ByteBuffer;

std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t value = 7) {
    return std::vector<std::uint8_t>(count, value);
}

// Drops the data and keeps only the result of the read. It can block just as read() does, so tests
// that expect a wait call it on another thread.
long readSome(ByteBuffer &buffer, std::size_t size) {
    std::vector<std::uint8_t> into(size);
    return buffer.read(into.data(), size);
}

// With a limit of 800 an eighth is 100 bytes: after 99 are read the buffer still refuses, and the
// 100th both reopens it and fires the callback, once.
TEST(ByteBuffer, FullBufferTakesWritesAgainOnlyOnceAnEighthIsReadAndSaysSo) {
    ByteBuffer buffer;
    buffer.setLimit(800);
    int wakes = 0;
    buffer.setRoomCallback([&wakes] { ++wakes; });

    ASSERT_TRUE(buffer.hasRoom());
    buffer.write(bytes(800));
    EXPECT_FALSE(buffer.hasRoom());
    EXPECT_EQ(readSome(buffer, 99), 99);
    EXPECT_FALSE(buffer.hasRoom()) << "one wake-up per packet instead of batches";
    EXPECT_EQ(wakes, 0);
    EXPECT_EQ(readSome(buffer, 1), 1);
    EXPECT_EQ(wakes, 1);
    EXPECT_TRUE(buffer.hasRoom());
    // The writer was not waiting this time, so no one needs waking.
    EXPECT_EQ(readSome(buffer, 100), 100);
    EXPECT_EQ(wakes, 1);
    // These are running totals that reading does not reduce: 800 written less 200 taken leaves 600
    // buffered.
    EXPECT_EQ(buffer.written(), 800u);
    EXPECT_EQ(buffer.taken(), 200u);
    EXPECT_EQ(buffer.buffered(), 600u);
}

// Half of the 1000 limit is 500 bytes. The first read takes the 10 there are; the second finds
// nothing, stays blocked at 499 and returns all 500 once one more byte arrives.
TEST(ByteBuffer, AfterRunningDryReadingResumesOnlyAtThePreBufferShare) {
    ByteBuffer buffer;
    buffer.setLimit(1000);
    buffer.setResumePercent(50);
    // The first read needs no share (the stream's open waits for it); the second runs dry.
    auto reader = std::async(std::launch::async, [&buffer] {
        readSome(buffer, 100);
        return readSome(buffer, 1000);
    });
    buffer.write(bytes(10));
    // The first read must have taken its 10 bytes before more are written, or it would take part
    // of the 499 and the count at the mark would be off.
    while (buffer.taken() < 10) {
        std::this_thread::sleep_for(1ms);
    }
    // Time for the reader to come back and find the buffer empty.
    std::this_thread::sleep_for(50ms);
    buffer.write(bytes(499));
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout) << "played on below the mark";
    buffer.write(bytes(1));
    EXPECT_EQ(reader.get(), 500);

    // The end of the stream drains what is left, below the mark or not.
    auto drained = std::async(std::launch::async, [&buffer] { return readSome(buffer, 1000); });
    buffer.write(bytes(3));
    buffer.finish();
    EXPECT_EQ(drained.get(), 3);
    EXPECT_EQ(readSome(buffer, 1000), 0);
}

// Once the reader has run dry, what queued up meanwhile comes all at once: the reader waits for it
// and goes on, after a join, with only the newest of it, as far behind as the listener was (less
// the silence the output then holds); a refill smaller than that is read whole.
TEST(ByteBuffer, WhatQueuedUpInAnOutageIsReadOnlyFromItsNewest) {
    ByteBuffer buffer;
    buffer.setLimit(1000);
    const auto waitUntilDry = [&buffer](std::future<long> &reader) {
        while (buffer.buffered() > 0) {
            std::this_thread::sleep_for(1ms);
        }
        // Long enough for an outage, not only a refill finding the buffer low.
        std::this_thread::sleep_for(1100ms);
        EXPECT_EQ(reader.wait_for(0ms), std::future_status::timeout);
    };
    // At 1000 bytes a second, 1500 bytes come before the play; a second later, 500 are ahead of
    // the listener, 100 of them in the output.
    buffer.write(bytes(1500, 1));
    buffer.startedPlaying([] { return 100ms; });
    std::this_thread::sleep_for(1s);
    buffer.batchIn(1000.0);
    ASSERT_EQ(readSome(buffer, 1500), 1500);

    auto reader = std::async(std::launch::async, [&buffer] { return readSome(buffer, 1000); });
    waitUntilDry(reader);
    buffer.write(bytes(1500, 2));
    buffer.write(bytes(500, 3));
    EXPECT_TRUE(buffer.surging());
    EXPECT_EQ(reader.wait_for(50ms), std::future_status::timeout) << "read the stale start";
    buffer.surgeEnded();
    EXPECT_EQ(reader.get(), ByteBuffer::joinReached);
    std::vector<std::uint8_t> newest(1000);
    const long kept = buffer.read(newest.data(), newest.size());
    EXPECT_GE(kept, 350);
    EXPECT_LE(kept, 400);
    EXPECT_TRUE(std::all_of(newest.begin(), newest.begin() + kept, [](auto b) { return b == 3; }));
    EXPECT_EQ(buffer.taken(), buffer.written());

    auto refill = std::async(std::launch::async, [&buffer] { return readSome(buffer, 1000); });
    waitUntilDry(refill);
    buffer.write(bytes(100, 4));
    buffer.surgeEnded();
    EXPECT_EQ(refill.get(), 100);
}

// The test does not wait for the two threads to block first, so an abort must work whether it
// comes before or after their waits begin. The one-hour deadline ensures that the filler is not
// simply released by its time-out.
TEST(ByteBuffer, AbortWakesAndFailsEveryWaiter) {
    ByteBuffer buffer;
    buffer.setLimit(1000);
    auto reader = std::async(std::launch::async, [&buffer] { return readSome(buffer, 10); });
    auto filler = std::async(std::launch::async, [&buffer] {
        buffer.waitForFill(500, std::chrono::steady_clock::now() + 1h);
    });
    buffer.abort();
    EXPECT_EQ(reader.get(), -1);
    filler.get();
    // An abort is final: bytes written afterwards are not handed out.
    buffer.write(bytes(10));
    EXPECT_EQ(readSome(buffer, 10), -1);
}

// A writer that respects the back-pressure as the download does, against a reader that takes odd
// sizes as the decoder does: every byte arrives once, in order.
TEST(ByteBuffer, BytesCrossThreadsIntactUnderBackPressure) {
    constexpr std::size_t total = 1 << 20;
    ByteBuffer buffer;
    buffer.setLimit(20000);
    buffer.setResumePercent(75);
    std::mutex mutex;
    std::condition_variable room;
    bool woken = false;
    // Runs on the reader's thread, from within a read. The flag is set under the mutex, so a
    // wake-up that comes between the writer's hasRoom() and its wait is remembered and not lost.
    buffer.setRoomCallback([&] {
        {
            std::lock_guard lock(mutex);
            woken = true;
        }
        room.notify_one();
    });

    std::thread writer([&] {
        std::vector<std::uint8_t> block;
        for (std::size_t sent = 0, size = 1; sent < total; size = size % 3000 + 777) {
            // The flag may be left over from an earlier wake-up, so the loop asks hasRoom() again
            // rather than trusting it.
            while (!buffer.hasRoom()) {
                std::unique_lock lock(mutex);
                room.wait_for(lock, 100ms, [&] { return woken; });
                woken = false;
            }
            block.resize(std::min(size, total - sent));
            for (auto &byte : block) {
                byte = static_cast<std::uint8_t>(sent++ % 251);
            }
            buffer.write(block);
        }
        buffer.finish();
    });

    std::vector<std::uint8_t> received;
    std::vector<std::uint8_t> chunk(4608);
    // Sizes run 1, 1002, 2003, 3004, 4005, 1406 and so on; the largest possible is 3599 + 1001 =
    // 4600, which fits the chunk of 4608.
    for (std::size_t size = 1;; size = size % 3600 + 1001) {
        const long got = buffer.read(chunk.data(), size);
        ASSERT_GE(got, 0);
        if (got == 0) {
            break;
        }
        received.insert(received.end(), chunk.begin(), chunk.begin() + got);
    }
    writer.join();

    std::vector<std::uint8_t> sent(total);
    for (std::size_t i = 0; i < total; ++i) {
        sent[i] = static_cast<std::uint8_t>(i % 251);
    }
    // Equal sizes are asserted first because std::mismatch, given only the start of `sent`, would
    // otherwise run past its end.
    ASSERT_EQ(received.size(), total);
    const auto differ = std::mismatch(received.begin(), received.end(), sent.begin()).first;
    EXPECT_EQ(differ - received.begin(), static_cast<std::ptrdiff_t>(total)) << "bytes differ";
    EXPECT_EQ(buffer.written(), total);
    EXPECT_EQ(buffer.taken(), total);
}

} // namespace
