// A new connection's audio spliced onto what the old one brought: the overlap left out exactly,
// or a join where there is none.
#include "net/StreamSplice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using bass::net::StreamSplice;

namespace {

// A station's audio: bytes that never repeat within the kept length.
std::vector<std::uint8_t> StationBytes(std::size_t size) {
    std::minstd_rand random(7);
    std::vector<std::uint8_t> bytes(size);
    for (auto &byte : bytes) {
        byte = static_cast<std::uint8_t>(random() >> 7);
    }
    return bytes;
}

const std::vector<std::uint8_t> station = StationBytes(600 * 1024);

std::span<const std::uint8_t> Stretch(std::size_t from, std::size_t to) {
    return std::span(station).subspan(from, to - from);
}

// What a splice passes on, where it joined and where its metadata came.
struct Heard {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> joins;

    // Where each metadata text came, in bytes passed on before it.
    std::vector<std::pair<std::size_t, std::string>> meta;

    StreamSplice Splice() {
        return StreamSplice(
            [this](std::span<const std::uint8_t> audio) {
                bytes.insert(bytes.end(), audio.begin(), audio.end());
            },
            [this] { joins.push_back(bytes.size()); },
            [this](std::string_view text) { meta.emplace_back(bytes.size(), text); });
    }
};

void FeedInPieces(StreamSplice &splice, std::span<const std::uint8_t> data, std::size_t piece) {
    for (std::size_t at = 0; at < data.size(); at += piece) {
        splice.feed(data.subspan(at, std::min(piece, data.size() - at)));
    }
}

std::vector<std::uint8_t> Joined(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::vector<std::uint8_t> all;
    for (const auto part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

struct Reconnection {
    std::string name;
    std::size_t oldEnd;   // the old connection brought station[0, oldEnd)
    std::size_t newStart; // the new one brings station[newStart, newEnd)
    std::size_t newEnd;
    std::size_t piece; // the new connection's bytes come in pieces this large
    enum Outcome {
        Spliced, // the stream goes on exactly after oldEnd
        Joined,  // all the new connection brought follows, after a join
    } outcome;
};

class StreamSpliceReconnection : public ::testing::TestWithParam<Reconnection> {};

TEST_P(StreamSpliceReconnection, GoesOnExactlyAfterTheOverlapOrJoins) {
    const Reconnection &c = GetParam();
    Heard heard;
    StreamSplice splice = heard.Splice();
    splice.feed(Stretch(0, c.oldEnd));
    splice.reconnected();
    FeedInPieces(splice, Stretch(c.newStart, c.newEnd), c.piece);
    splice.stopMatching();

    switch (c.outcome) {
    case Reconnection::Spliced:
        EXPECT_TRUE(heard.joins.empty());
        EXPECT_EQ(heard.bytes, Joined({Stretch(0, c.newEnd)}));
        break;
    case Reconnection::Joined:
        EXPECT_EQ(heard.joins, std::vector<std::size_t>{c.oldEnd});
        EXPECT_EQ(heard.bytes, Joined({Stretch(0, c.oldEnd), Stretch(c.newStart, c.newEnd)}));
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StreamSpliceReconnection,
    ::testing::Values(
        // Icecast's 64 KiB burst after a short drop: 40 KiB already heard.
        Reconnection{"BurstInOne", 200000, 160000, 300000, 65536, Reconnection::Spliced},
        Reconnection{"BurstInSmallPieces", 200000, 160000, 300000, 97, Reconnection::Spliced},
        Reconnection{"BurstByteByByte", 200000, 190000, 203000, 1, Reconnection::Spliced},
        // Overlaps shorter than the key, and one too short to trust.
        Reconnection{"ShortOverlap", 200000, 199000, 260000, 4096, Reconnection::Spliced},
        Reconnection{"TooShortOverlap", 200000, 199800, 260000, 4096, Reconnection::Joined},
        // The whole kept length repeated.
        Reconnection{"OverlapOfAllKept", 300000, 300000 - StreamSplice::keptBytes, 600000, 16384,
                     Reconnection::Spliced},
        // The outage outlasted the burst: a gap, no overlap.
        Reconnection{"Gap", 200000, 230000, 300000, 16384, Reconnection::Joined},
        // Another station, or the source restarted: other bytes.
        Reconnection{"OtherBytes", 200000, 400000, 500000, 16384, Reconnection::Joined},
        // Settled before the overlap is confirmed (the connection ended, or went on at the
        // stream's pace): what it brought is heard, rather than silence while waiting.
        Reconnection{"StopsInsideTheOverlap", 200000, 150000, 180000, 4096, Reconnection::Joined},
        Reconnection{"StopsBeforeTheKey", 200000, 180000, 181000, 4096, Reconnection::Joined},
        Reconnection{"StopsShortAfterAGap", 200000, 230000, 231000, 4096, Reconnection::Joined}),
    [](const auto &param) { return param.param.name; });

TEST(StreamSplice, AMismatchAfterTheStartJoinsWithNothingLost) {
    Heard heard;
    StreamSplice splice = heard.Splice();
    splice.feed(Stretch(0, 200000));
    splice.reconnected();
    // The start matches, then the server sends something else where the overlap should go on.
    std::vector<std::uint8_t> answer = Joined({Stretch(190000, 195000), Stretch(400000, 420000)});
    splice.feed(answer);
    EXPECT_EQ(heard.joins, std::vector<std::size_t>{200000});
    EXPECT_EQ(heard.bytes, Joined({Stretch(0, 200000), answer}));
}

TEST(StreamSplice, TheFirstConnectionAndOneAfterNothingPassStraightOn) {
    Heard heard;
    StreamSplice splice = heard.Splice();
    splice.reconnected();
    splice.feed(Stretch(0, 1000));
    EXPECT_FALSE(splice.matching());
    EXPECT_EQ(heard.bytes, Joined({Stretch(0, 1000)}));
    EXPECT_TRUE(heard.joins.empty());
}

TEST(StreamSplice, ConnectionsThatBringNothingLeaveTheMatchOpen) {
    Heard heard;
    StreamSplice splice = heard.Splice();
    splice.feed(Stretch(0, 200000));
    for (int failed = 0; failed < 3; ++failed) {
        splice.reconnected();
        splice.stopMatching();
        EXPECT_TRUE(splice.matching());
    }
    splice.reconnected();
    splice.feed(Stretch(150000, 250000));
    EXPECT_EQ(heard.bytes, Joined({Stretch(0, 250000)}));
}

TEST(StreamSplice, RepeatedBytesAreSplicedWithoutWaitingForMore) {
    // Digital silence: the same bytes over and over match everywhere; the splice must settle on
    // what has come, not wait for a long overlap to be confirmed.
    const std::vector<std::uint8_t> silence(200000, 0x55);
    Heard heard;
    StreamSplice splice = heard.Splice();
    splice.feed(silence);
    splice.reconnected();
    splice.feed(std::span(silence).first(StreamSplice::keyBytes + 100));
    EXPECT_FALSE(splice.matching());
    EXPECT_TRUE(heard.joins.empty());
}

} // namespace

namespace {

TEST(StreamSplice, MetadataKeepsItsPlaceAndTheOverlapsLatestComesWhereTheNewAudioBegins) {
    Heard heard;
    StreamSplice splice = heard.Splice();
    splice.feed(Stretch(0, 100000));
    splice.feedMeta("old");
    splice.feed(Stretch(100000, 200000));
    splice.reconnected();
    // The new connection's blocks: two inside the overlap, one at its end, one after it.
    splice.feed(Stretch(150000, 155000));
    splice.feedMeta("changed meanwhile");
    splice.feed(Stretch(155000, 160000));
    splice.feedMeta("changed again");
    splice.feed(Stretch(160000, 200000));
    splice.feedMeta("at the junction");
    splice.feed(Stretch(200000, 230000));
    splice.feedMeta("new");
    splice.feed(Stretch(230000, 240000));
    EXPECT_EQ(heard.bytes, Joined({Stretch(0, 240000)}));
    using Meta = std::pair<std::size_t, std::string>;
    EXPECT_EQ(heard.meta, (std::vector<Meta>{{100000, "old"},
                                             {200000, "changed again"},
                                             {200000, "at the junction"},
                                             {230000, "new"}}));
}

TEST(StreamSplice, MetadataOfAJoinComesWithItsAudio) {
    Heard heard;
    StreamSplice splice = heard.Splice();
    splice.feed(Stretch(0, 200000));
    splice.reconnected();
    splice.feedMeta("first");
    splice.feed(Stretch(400000, 401000));
    splice.feedMeta("second");
    splice.feed(Stretch(401000, 404000));
    using Meta = std::pair<std::size_t, std::string>;
    EXPECT_EQ(heard.meta, (std::vector<Meta>{{200000, "first"}, {201000, "second"}}));
}

} // namespace
