#include "output/Mixer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {

using bass::Mixer;
using bass::PcmOutlet;

std::shared_ptr<PcmOutlet> outletOf(std::int16_t left, std::int16_t right, std::size_t frames) {
    auto outlet = std::make_shared<PcmOutlet>(frames);
    std::vector<std::int16_t> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        samples.push_back(left);
        samples.push_back(right);
    }
    outlet->write(samples.data(), frames);
    return outlet;
}

// The buffer is prefilled with 123, so a sample that render() leaves untouched shows up where
// silence is expected.
std::vector<std::int16_t> render(Mixer &mixer, std::size_t frames) {
    std::vector<std::int16_t> out(frames * 2, 123);
    mixer.render(out.data(), frames);
    return out;
}

TEST(Mixer, SumsThePlayingStreamsClipsAndFillsSilenceWhereTheyRunShort) {
    Mixer mixer;
    EXPECT_TRUE(mixer.empty());
    EXPECT_EQ(render(mixer, 2), (std::vector<std::int16_t>{0, 0, 0, 0}));

    // Longer than the fade where a stream runs dry, so that it shows apart from the sums.
    constexpr std::size_t fade = PcmOutlet::fadeFrames;
    mixer.add(outletOf(20000, -20000, 2 * fade));
    mixer.add(outletOf(20000, -20000, fade));
    const auto quiet = outletOf(100, -7, 4 * fade);
    mixer.add(quiet);
    mixer.add(quiet); // added once only
    auto out = render(mixer, fade);
    EXPECT_EQ(std::vector(out.begin(), out.begin() + 2),
              (std::vector<std::int16_t>{32767, -32768}));
    // The second stream is gone and the first runs dry, fading out; the quiet one goes on.
    out = render(mixer, 2 * fade);
    EXPECT_EQ(std::vector(out.begin(), out.begin() + 2),
              (std::vector<std::int16_t>{20100, -20007}));
    EXPECT_EQ(out[2 * (fade - 1)], 100 + 20000 / static_cast<int>(fade));
    EXPECT_EQ(std::vector(out.end() - 2, out.end()), (std::vector<std::int16_t>{100, -7}));
    out = render(mixer, 2 * fade);
    EXPECT_EQ(std::vector(out.end() - 2, out.end()), (std::vector<std::int16_t>{0, 0}));
}

TEST(Mixer, ARemovedStreamIsNoLongerPlayed) {
    Mixer mixer;
    const auto outlet = outletOf(500, 500, 4);
    mixer.add(outlet);
    EXPECT_EQ(render(mixer, 1), (std::vector<std::int16_t>{500, 500}));
    // Three of the four frames are still unplayed, so the silence below comes from the removal and
    // not from an outlet run dry.
    mixer.remove(outlet.get());
    EXPECT_TRUE(mixer.empty());
    EXPECT_EQ(render(mixer, 1), (std::vector<std::int16_t>{0, 0}));
    mixer.add(outletOf(1, 1, 1));
    mixer.clear();
    EXPECT_TRUE(mixer.empty());
}

// The sound callback renders without pause while streams come and go on other threads, as play
// and free do. Periods longer than the mixer's own are split.
TEST(Mixer, RendersWhileStreamsAreAddedAndRemoved) {
    Mixer mixer;
    std::atomic<bool> done{false};
    std::thread sound([&] {
        std::vector<std::int16_t> out(2 * (Mixer::maxPeriodFrames + 100));
        while (!done) {
            mixer.render(out.data(), Mixer::maxPeriodFrames + 100);
            // A device asks again only after a period; back to back, the callback would hold the
            // lock nearly all the time, and adding and removing would wait their turn for long.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (int round = 0; round < 300; ++round) {
        const auto outlet = outletOf(1000, 1000, 64);
        mixer.add(outlet);
        std::thread decoder([&outlet] {
            const std::vector<std::int16_t> samples(2 * 32, 1);
            outlet->write(samples.data(), 32);
        });
        decoder.join();
        mixer.remove(outlet.get());
    }
    done = true;
    sound.join();
    EXPECT_TRUE(mixer.empty());
}

// The outlet holds 4000 frames and only 1000 are rendered, so the final 0 is the volume's doing. A
// fall of at most 40 per frame spreads the drop from 10000 over at least 250 frames.
TEST(Mixer, VolumeChangesRampWithoutAJump) {
    Mixer mixer;
    mixer.add(outletOf(10000, 10000, 4000));
    Mixer::setVolume(0.0f);
    const auto out = render(mixer, 1000);
    // Restored before the checks, since later tests expect full level from their own mixers.
    Mixer::setVolume(1.0f);
    for (std::size_t i = 2; i < out.size(); i += 2) {
        EXPECT_LE(out[i - 2] - out[i], 40) << "a click at frame " << i / 2;
    }
    EXPECT_GT(out[0], 9900);
    EXPECT_EQ(out[out.size() - 2], 0);
}

} // namespace
