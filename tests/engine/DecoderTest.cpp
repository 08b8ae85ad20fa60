#include "Decoder.h"
#include "ByteBuffer.h"
#include "output/PcmOutlet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int rate = 44100;

class Listener final : public bass::DecoderListener {
  public:
    void formatIdentified(std::int64_t) override { identified.set_value(); }
    void decodeFailed(int) override {}
    void reached(const bass::Reached &at) override { reachedAt.push_back(at); }

    std::promise<void> identified;
    // On the decoder's thread, read once it has ended.
    std::vector<bass::Reached> reachedAt;
};

std::vector<std::uint8_t> fixture(const std::string &name) {
    std::ifstream file(std::string(STATION_SIM_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Decodes the bytes from `offset` to the end and returns what reached the outlet, left channel.
std::vector<std::int16_t> decoded(const std::vector<std::uint8_t> &mp3, std::size_t offset) {
    bass::ByteBuffer buffer;
    buffer.setLimit(mp3.size());
    buffer.write(std::span(mp3).subspan(offset));
    buffer.finish();
    bass::PcmOutlet outlet(10 * rate);
    Listener listener;
    bass::Decoder decoder(buffer, outlet, rate, listener);
    decoder.start("audio/mpeg");
    decoder.play(10s);
    std::vector<std::int32_t> mix(2 * outlet.available());
    outlet.mixInto(mix.data(), outlet.available());
    std::vector<std::int16_t> left;
    for (std::size_t i = 0; i < mix.size(); i += 2) {
        left.push_back(static_cast<std::int16_t>(mix[i]));
    }
    return left;
}

std::size_t leadingZeros(const std::vector<std::int16_t> &samples) {
    std::size_t zeros = 0;
    while (zeros < samples.size() && samples[zeros] == 0) {
        ++zeros;
    }
    return zeros;
}

// A player waits for the download buffer to fill before it plays; what the decoder took would
// not count. So until play it takes only what identifies the format, and play returns with the
// first periods decoded.
TEST(Decoder, TakesOnlyWhatIdentifiesTheFormatUntilPlayThenFillsTheOutlet) {
    const auto mp3 = fixture("tone-660-128k.mp3");
    bass::ByteBuffer buffer;
    buffer.setLimit(mp3.size());
    buffer.write(mp3);
    constexpr std::size_t firstPeriods = 8192;
    bass::PcmOutlet outlet(10 * rate, firstPeriods);
    Listener listener;
    bass::Decoder decoder(buffer, outlet, rate, listener);
    decoder.start("audio/mpeg");
    ASSERT_EQ(listener.identified.get_future().wait_for(10s), std::future_status::ready);
    std::this_thread::sleep_for(100ms);
    // Three frames of 418 bytes identify it; reads are a kilobyte.
    EXPECT_LT(buffer.taken(), 3000u);
    EXPECT_LT(outlet.available(), firstPeriods);

    decoder.play(10s);
    EXPECT_EQ(outlet.available(), firstPeriods);
    EXPECT_LT(buffer.taken(), 6000u);
}

// Joined in mid-frame, an MP3 stream first decodes to silence until its bit reservoir fills:
// none of that is played, so the station is heard at once.
TEST(Decoder, AStreamJoinedMidFrameStartsOnSound) {
    const auto mp3 = fixture("tone-660-128k.mp3");
    ASSERT_GT(mp3.size(), 50000u);
    const auto samples = decoded(mp3, 1001);
    ASSERT_GT(samples.size(), static_cast<std::size_t>(rate));
    EXPECT_EQ(leadingZeros(samples), 0u);
}

// A station that really starts in silence loses no more than a quarter of a second of it.
TEST(Decoder, RealSilenceAtTheStartIsKeptBeyondAQuarterSecond) {
    const auto samples = decoded(fixture("silence-then-tone-128k.mp3"), 0);
    const double silentSeconds = static_cast<double>(leadingZeros(samples)) / rate;
    EXPECT_GT(silentSeconds, 0.7);
    EXPECT_LT(silentSeconds, 0.8);
}

// Each frame's audio is handed on with the byte where the frame starts, which is how a title
// finds the audio it comes before; and with what the decoder holds back ahead of it.
TEST(Decoder, TellsWhereInTheStreamEachFramesAudioBegins) {
    const auto mp3 = fixture("time-signal-128k.mp3");
    bass::ByteBuffer buffer;
    buffer.setLimit(mp3.size());
    buffer.write(std::span(mp3).first(200000));
    buffer.finish();
    bass::PcmOutlet outlet(20 * rate);
    Listener listener;
    bass::Decoder decoder(buffer, outlet, rate, listener);
    decoder.start("audio/mpeg");
    decoder.play(10s);
    decoder.stop();
    ASSERT_GT(listener.reachedAt.size(), 400u);
    std::uint64_t last = 0;
    for (const bass::Reached &at : listener.reachedAt) {
        ASSERT_LT(at.position, mp3.size());
        EXPECT_EQ(mp3[at.position], 0xFF) << "not a frame's start: " << at.position;
        EXPECT_TRUE(at.position > last || last == 0) << at.position << " after " << last;
        // All but the few milliseconds kept back for a fade across a join go into the outlet.
        EXPECT_LE(at.framesHeld, static_cast<std::size_t>(rate) / 200);
        if (last != 0) {
            // The frame before is the one handed on last, with its 1152 frames at this rate.
            EXPECT_EQ(at.previousPosition, last);
            EXPECT_EQ(at.previousFrames, 1152u);
        }
        last = at.position;
    }
    // 417 or 418 bytes a frame at 128 kbps.
    EXPECT_NEAR(
        static_cast<double>(listener.reachedAt[1].position - listener.reachedAt[0].position), 418,
        1);
}

} // namespace
