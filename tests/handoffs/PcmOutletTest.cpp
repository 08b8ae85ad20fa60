/*
 * Drives a ring of stereo 16-bit frames from both ends: write puts frames in and returns how many
 * it took, mixInto adds them to a 32-bit mix and returns how many it had. The first tests run on
 * one thread and check exact sample values across the wrap and through the fades. The later ones
 * park a producer in waitForRoom and check that closing, raising the fill limit or draining
 * releases it, and the last streams numbered frames between two threads. Waits last an hour, so a
 * return within seconds proves a wake-up and not a timeout.
 */
#include "output/PcmOutlet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bass::PcmOutlet;

// Frame i of a test signal: left i, right -i, wrapped to 16 bits.
std::int16_t left(std::size_t i) {
    // The modulus keeps both the value and its negative within 16 bits. The pattern repeats only
    // every 30000 frames, far more than any ring here holds, so a lost or repeated frame shows as
    // a wrong value.
    return static_cast<std::int16_t>(i % 30000);
}
std::int16_t right(std::size_t i) {
    return static_cast<std::int16_t>(-left(i));
}

std::vector<std::int16_t> signal(std::size_t from, std::size_t frames) {
    std::vector<std::int16_t> samples;
    for (std::size_t i = from; i < from + frames; ++i) {
        samples.push_back(left(i));
        samples.push_back(right(i));
    }
    return samples;
}

TEST(PcmOutlet, TakesUpToItsCapacityAndAddsIntoTheMixAcrossTheWrap) {
    PcmOutlet outlet(8);
    EXPECT_EQ(outlet.write(signal(0, 6).data(), 6), 6u);
    // Starting from ones tells adding from overwriting: frame 1 holds 1 and -1, so its pair
    // becomes 2 and 0.
    std::vector<std::int32_t> mix(2 * 4, 1);
    EXPECT_EQ(outlet.mixInto(mix.data(), 4), 4u);
    EXPECT_EQ(mix, (std::vector<std::int32_t>{1, 1, 2, 0, 3, -1, 4, -2}));

    // Two frames left, room for six: the ring wraps.
    EXPECT_EQ(outlet.write(signal(6, 10).data(), 10), 6u);
    std::vector<std::int32_t> rest(2 * 8, 0);
    // Asks for exactly the eight frames held, 4 to 11, so no fade alters them.
    EXPECT_EQ(outlet.mixInto(rest.data(), 8), 8u);
    const auto expected = signal(4, 8);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rest.begin()));
    EXPECT_EQ(outlet.mixInto(rest.data(), 8), 0u);
}

TEST(PcmOutlet, RunningDryFadesOutAndWhatComesAfterFadesIn) {
    constexpr std::size_t fade = PcmOutlet::fadeFrames;
    PcmOutlet outlet(4 * fade);
    const std::vector<std::int16_t> level(2 * 2 * fade, 25600);
    ASSERT_EQ(outlet.write(level.data(), 2 * fade), 2 * fade);
    std::vector<std::int32_t> mix(2 * 3 * fade, 0);
    // Asking for one fade more than is there makes the outlet run dry, so the second half of its
    // frames fades out.
    EXPECT_EQ(outlet.mixInto(mix.data(), 3 * fade), 2 * fade);
    EXPECT_EQ(mix[0], 25600) << "the sound before the fade";
    EXPECT_EQ(mix[2 * fade], 25600) << "the fade's start";
    EXPECT_EQ(mix[2 * (2 * fade - 1)], 25600 / static_cast<int>(fade)) << "the last frame";
    EXPECT_EQ(mix[2 * 2 * fade], 0) << "a frame that was not there was mixed";

    ASSERT_EQ(outlet.write(level.data(), 2 * fade), 2 * fade);
    // mixInto adds, so the old samples must go before exact values can be compared.
    std::fill(mix.begin(), mix.end(), 0);
    EXPECT_EQ(outlet.mixInto(mix.data(), 2 * fade), 2 * fade);
    EXPECT_EQ(mix[0], 0) << "the sound coming back starts from silence";
    // Halfway through the fade the gain is one half: 25600 becomes 12800.
    EXPECT_EQ(mix[2 * (fade / 2)], 12800);
    EXPECT_EQ(mix[2 * fade], 25600) << "and is whole after the fade";
}

TEST(PcmOutlet, CloseReleasesAProducerWaitingForRoomNowAndLater) {
    PcmOutlet outlet(64);
    ASSERT_EQ(outlet.write(signal(0, 64).data(), 64), 64u);
    auto producer = std::async(std::launch::async, [&outlet] { outlet.waitForRoom(1h); });
    ASSERT_EQ(producer.wait_for(20ms), std::future_status::timeout) << "a full outlet has no room";
    outlet.close();
    EXPECT_EQ(producer.wait_for(5s), std::future_status::ready);
    // This wait begins after the close, so the outlet must remember being closed, not just wake
    // whoever waits at that moment.
    auto late = std::async(std::launch::async, [&outlet] { outlet.waitForRoom(1h); });
    EXPECT_EQ(late.wait_for(5s), std::future_status::ready);
}

TEST(PcmOutlet, FillsToItsLimitUntilTheLimitIsRaisedWhichWakesTheProducer) {
    PcmOutlet outlet(64, 16);
    EXPECT_EQ(outlet.write(signal(0, 64).data(), 64), 16u);
    EXPECT_EQ(outlet.available(), 16u);
    auto producer = std::async(std::launch::async, [&outlet] { outlet.waitForRoom(1h); });
    ASSERT_EQ(producer.wait_for(20ms), std::future_status::timeout);
    outlet.setFillLimit(64);
    ASSERT_EQ(producer.wait_for(5s), std::future_status::ready);
    // 16 of the 64 places are still taken, so 48 frames fit.
    EXPECT_EQ(outlet.write(signal(16, 64).data(), 64), 48u);
}

// A producer waits without a useful timeout, so each refill depends on the consumer's wake-up
// reaching it, however the two threads interleave.
TEST(PcmOutlet, EveryDrainToHalfWakesTheWaitingProducer) {
    PcmOutlet outlet(64);
    // Never cleared, as only the frame counts matter here; the sums stay far below the 32-bit
    // limit.
    std::vector<std::int32_t> mix(2 * 32);
    for (int round = 0; round < 2000; ++round) {
        // The first round fills an empty ring with 64 frames; later ones find 32 left from the
        // round before and top it up with 32.
        ASSERT_EQ(outlet.write(signal(0, 64).data(), 64), 64u - (round == 0 ? 0 : 32));
        auto producer = std::async(std::launch::async, [&outlet] { outlet.waitForRoom(1h); });
        // Yielding in odd rounds varies whether the drain comes before or after the producer
        // starts to wait.
        if (round % 2 == 1) {
            std::this_thread::yield();
        }
        ASSERT_EQ(outlet.mixInto(mix.data(), 32), 32u);
        ASSERT_EQ(producer.wait_for(5s), std::future_status::ready) << "round " << round;
    }
}

// The decoder and the sound callback as the engine runs them: every frame reaches the mix once,
// in order, whatever the sizes on either side.
TEST(PcmOutlet, FramesCrossThreadsIntactAndInOrder) {
    constexpr std::size_t total = 200000;
    PcmOutlet outlet(1024);
    std::thread producer([&outlet] {
        // Block sizes run 1, 98, 195 and so on to 777, then 174, so writes meet the ring's end at
        // varying places.
        for (std::size_t sent = 0, size = 1; sent < total; size = size % 700 + 97) {
            const std::size_t frames = std::min(size, total - sent);
            const auto block = signal(sent, frames);
            std::size_t done = 0;
            while (done < frames) {
                // A write may take only part of the block; the rest starts two samples further on
                // for each frame taken.
                done += outlet.write(block.data() + done * 2, frames - done);
                if (done < frames) {
                    outlet.waitForRoom(1h);
                }
            }
            sent += frames;
        }
    });

    std::size_t received = 0;
    std::vector<std::int32_t> mix(2 * 512);
    // Sizes stay at or below 449 + 61 = 510 frames, within the 512 that the mix holds.
    for (std::size_t size = 1; received < total; size = size % 450 + 61) {
        std::fill(mix.begin(), mix.end(), 0);
        // Never more than is there: running dry would fade the frames (see above).
        const std::size_t got = outlet.mixInto(mix.data(), std::min(size, outlet.available()));
        for (std::size_t i = 0; i < got; ++i, ++received) {
            ASSERT_EQ(mix[i * 2], left(received)) << "frame " << received;
            ASSERT_EQ(mix[i * 2 + 1], right(received)) << "frame " << received;
        }
        if (got == 0) {
            std::this_thread::yield();
        }
    }
    producer.join();
    // All frames have been received by now, so anything still in the ring would be a duplicate.
    EXPECT_EQ(outlet.mixInto(mix.data(), 1), 0u);
}

} // namespace
