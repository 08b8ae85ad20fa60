/*
 * Checks that IcyDemux splits a stream into audio and metadata text however the bytes are cut.
 * After every metaint bytes of audio comes a length byte counting units of 16, then that many
 * bytes of text padded with NULs. The helpers build such streams and collect what the two
 * callbacks receive from successive feed() calls on one demuxer.
 */
#include "net/IcyDemux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using bass::net::IcyDemux;

// Audio and texts are collected apart, so a comparison does not show where in the audio a text
// arrived.
struct Output {
    std::string audio;
    std::vector<std::string> meta;

    bool operator==(const Output &) const = default;
};

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Feeds the stream in pieces that end at the given offsets (and at its end).
Output demux(std::size_t metaint, const std::vector<std::uint8_t> &stream,
             const std::vector<std::size_t> &cuts = {}) {
    Output out;
    IcyDemux demux(metaint);
    const auto onAudio = [&out](std::span<const std::uint8_t> audio) {
        out.audio.append(audio.begin(), audio.end());
    };
    const auto onMeta = [&out](std::string_view text) { out.meta.emplace_back(text); };
    std::size_t from = 0;
    // The cuts must not descend, or cut - from would wrap. Two equal cuts feed an empty piece,
    // which must change nothing.
    for (const auto cut : cuts) {
        demux.feed(std::span(stream).subspan(from, cut - from), onAudio, onMeta);
        from = cut;
    }
    demux.feed(std::span(stream).subspan(from), onAudio, onMeta);
    return out;
}

// The text must fit into units * 16 bytes, since resize() would cut it, and units must fit into
// one byte. With 18 characters and 2 units the result is the byte 2, the text and 14 NULs, 33
// bytes in all.
std::vector<std::uint8_t> block(std::string_view text, std::size_t units) {
    auto out = bytes(text);
    out.resize(units * 16);
    out.insert(out.begin(), static_cast<std::uint8_t>(units));
    return out;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto &part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(IcyDemux, AnySplitGivesTheSameOutput) {
    // Audio runs of 5 bytes; a block filled exactly (no NUL), an empty block, a padded block,
    // a block with text after its NUL, and a partial audio run at the end.
    const auto stream = concat({bytes("abcde"),
                                block("StreamTitle='A';", 1),
                                bytes("fghij"),
                                {0},
                                bytes("klmno"),
                                block("StreamTitle='B C';", 2),
                                bytes("pqrst"),
                                block(std::string_view("x\0hidden", 8), 1),
                                bytes("uv")});
    const Output expected{"abcdefghijklmnopqrstuv",
                          {"StreamTitle='A';", "StreamTitle='B C';", "x"}};
    ASSERT_EQ(demux(5, stream), expected);
    // The stream has 90 bytes, so the pairs cover every place for two cuts, including both ends
    // and i == j.
    for (std::size_t i = 0; i <= stream.size(); ++i) {
        for (std::size_t j = i; j <= stream.size(); ++j) {
            ASSERT_EQ(demux(5, stream, {i, j}), expected) << "cuts at " << i << " and " << j;
        }
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < stream.size(); ++i) {
        everyByte.push_back(i);
    }
    EXPECT_EQ(demux(5, stream, everyByte), expected);
}

TEST(IcyDemux, TakesTheLargestBlockAfterEveryAudioByte) {
    const std::string big(255 * 16, 'm');
    const auto stream = concat(
        {bytes("x"), block(big, 255), bytes("y"), {0}, bytes("z"), block("StreamTitle='s';", 1)});
    const Output expected{"xyz", {big, "StreamTitle='s';"}};
    EXPECT_EQ(demux(1, stream), expected);
    // The cuts fall after "x", after the length byte, inside the text, and just before and after
    // "y". The text fills offsets 2 to 4081.
    EXPECT_EQ(demux(1, stream, {1, 2, 100, 4082, 4083}), expected);
}

// A block of NULs calls the metadata callback with empty text, whereas a length byte of 0 does not
// call it.
TEST(IcyDemux, ReportsABlockOfPaddingAsEmptyText) {
    EXPECT_EQ(demux(2, concat({bytes("ab"), block("", 1), bytes("cd")})), (Output{"abcd", {""}}));
}

// With metaint 0 no length byte is looked for, so the block comes out as audio too.
TEST(IcyDemux, WithoutMetaintEverythingIsAudio) {
    const auto stream = concat({bytes("ab"), block("StreamTitle='A';", 1)});
    EXPECT_EQ(demux(0, stream, {1, 3}).audio, std::string(stream.begin(), stream.end()));
    EXPECT_TRUE(demux(0, stream).meta.empty());
}

} // namespace
