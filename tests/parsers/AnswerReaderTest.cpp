/*
 * Checks how AnswerReader sorts a server's answer into Audio, Playlist or Failed, and which error
 * code is left afterwards. The read() helper drives a reader in transfer order: request(),
 * header() for each line, body() for each chunk, then end(). The kind may be settled at any of
 * these steps, but a playlist stays Undecided until end() because its whole body is needed. The
 * tables go through read(); tests that look at single steps call the reader themselves.
 */
#include "net/AnswerReader.h"

#include "Bass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bass::net::AnswerReader;
using bass::net::TransferEnd;
using Kind = AnswerReader::Kind;

// The path has no playlist ending, so the address gives no hint and the type or the bytes must
// decide.
const std::string streamUrl = "http://127.0.0.1:8000/stream";
// The start of an MP3 frame: no playlist, no text.
const std::string mp3(100, '\xFF');
// The second entry is relative, so it comes out right only if it is resolved against the address
// of the answer.
const std::string pls = "[playlist]\nFile1=http://127.0.0.1:8000/a\nFile2=/b\n";

// The tables fill this by position, so a field added anywhere but at the end would shift the
// values of existing cases.
struct Answer {
    std::vector<std::string> headers; // after the status line, without line ends
    std::vector<std::string> body;
    TransferEnd how = TransferEnd::Complete;
    long status = 200;
    bool allowPlaylist = true;
    std::string url = streamUrl;
};

// Feeds the answer as libcurl would: the status line, the header lines and the blank line, the
// body's chunks until the reader has decided, then the end.
AnswerReader read(const Answer &answer) {
    AnswerReader reader(answer.allowPlaylist);
    // A refused address ends the reading here, so the code that request() left is what the case
    // sees.
    if (reader.request(answer.url) == Kind::Failed) {
        return reader;
    }
    reader.header("HTTP/1.1 " + std::to_string(answer.status) + " X\r\n");
    for (const auto &line : answer.headers) {
        reader.header(line + "\r\n");
    }
    reader.header("\r\n");
    for (const auto &chunk : answer.body) {
        if (reader.body(chunk, answer.url) != Kind::Undecided) {
            break;
        }
    }
    // This runs even when body() has already decided. An oversized playlist has failed by its
    // fifth chunk of 16000 bytes, and the Complete end given here must not overturn that.
    reader.end(answer.how, answer.status, answer.url);
    return reader;
}

// Every way an answer or its transfer fails, and the code each one ends in.
TEST(AnswerReader, FailuresAndTheirCodes) {
    struct Case {
        const char *name;
        Answer answer;
        int code;
    };
    const std::string audio = "Content-Type: audio/mpeg";
    // The sizes make one limit trip at a time. A line with 9000 x's is over 8 KiB (8192) by
    // itself. In the next case each line has 8009 bytes with its name and line end, which is
    // allowed, but nine of them make 72081, over 64 KiB (65536). ErrorStatus alone does not fix
    // the code: 401, 403 and 407 give DENIED, while 404 and 500 give FILEOPEN.
    const Case cases[] = {
        {"header line over 8 KiB",
         {{"X-Pad: " + std::string(9000, 'x')}, {mp3}},
         BASS_ERROR_FILEFORM},
        {"headers over 64 KiB",
         {std::vector<std::string>(9, "X-Pad: " + std::string(8000, 'x')), {mp3}},
         BASS_ERROR_FILEFORM},
        {"playlist while playlists are off",
         {{"Content-Type: audio/x-scpls"}, {pls}, TransferEnd::Complete, 200, false},
         BASS_ERROR_FILEFORM},
        {"playlist over 64 KiB",
         {{"Content-Type: audio/x-mpegurl"}, std::vector<std::string>(5, std::string(16000, '#'))},
         BASS_ERROR_FILEFORM},
        {"playlist listing nothing",
         {{"Content-Type: audio/x-scpls"}, {"[playlist]\n"}},
         BASS_ERROR_FILEFORM},
        {"HTML page",
         {{"Content-Type: text/html"}, {"<html>" + std::string(100, ' ')}},
         BASS_ERROR_FILEFORM},
        {"JSON, ended early", {{"Content-Type: application/json"}, {"{}"}}, BASS_ERROR_FILEFORM},
        {"empty body", {{audio}, {}}, BASS_ERROR_FILEFORM},
        {"aborted", {{}, {}, TransferEnd::Aborted, 0}, BASS_ERROR_ABORTED},
        {"timed out", {{}, {}, TransferEnd::TimedOut, 0}, BASS_ERROR_TIMEOUT},
        {"timed out in a playlist",
         {{"Content-Type: audio/x-scpls"}, {pls}, TransferEnd::TimedOut},
         BASS_ERROR_TIMEOUT},
        {"host not found", {{}, {}, TransferEnd::HostNotFound, 0}, BASS_ERROR_NONET},
        {"redirect to another scheme", {{}, {}, TransferEnd::NotHttp, 302}, BASS_ERROR_PROTOCOL},
        {"404", {{}, {}, TransferEnd::ErrorStatus, 404}, BASS_ERROR_FILEOPEN},
        {"500", {{}, {}, TransferEnd::ErrorStatus, 500}, BASS_ERROR_FILEOPEN},
        {"401", {{}, {}, TransferEnd::ErrorStatus, 401}, BASS_ERROR_DENIED},
        {"403", {{}, {}, TransferEnd::ErrorStatus, 403}, BASS_ERROR_DENIED},
        {"407 from a proxy", {{}, {}, TransferEnd::ErrorStatus, 407}, BASS_ERROR_DENIED},
        {"out of memory in the body", {{}, {}, TransferEnd::OutOfMemory}, BASS_ERROR_MEM},
        {"refused or reset", {{}, {}, TransferEnd::NoConnection, 0}, BASS_ERROR_FILEOPEN},
        {"not HTTP or ICY", {{}, {}, TransferEnd::BrokenAnswer, 0}, BASS_ERROR_FILEFORM},
        {"an address of another scheme",
         {{}, {}, TransferEnd::Complete, 200, true, "ftp://127.0.0.1/x.mp3"},
         BASS_ERROR_PROTOCOL},
        {"not an address",
         {{}, {}, TransferEnd::Complete, 200, true, "stream"},
         BASS_ERROR_PROTOCOL},
        {"playlist naming other schemes only",
         {{"Content-Type: audio/x-scpls"},
          {"[playlist]\nFile1=file:///etc/passwd\nFile2=rtsp://127.0.0.1/live\n"}},
         BASS_ERROR_PROTOCOL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const AnswerReader reader = read(c.answer);
        EXPECT_EQ(reader.kind(), Kind::Failed);
        EXPECT_EQ(reader.error(), c.code);
    }
}

// What OutOfMemory means depends on how far the answer got. Here the blank line that closes the
// headers has not come, so the code is FILEFORM; in the table above read() has sent it, and the
// same end gives MEM.
TEST(AnswerReader, AnOverlongHeaderLineTheTransportRefusedIsABrokenAnswer) {
    AnswerReader reader(true);
    reader.header("HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(reader.end(TransferEnd::OutOfMemory, 200, streamUrl), Kind::Failed);
    EXPECT_EQ(reader.error(), BASS_ERROR_FILEFORM);
}

// The overlong line already makes the kind Failed, but the code that stays is the one passed to
// fail(). NoConnection, which gives FILEOPEN when it comes alone, does not replace it.
TEST(AnswerReader, TheFirstReasonGivenWins) {
    AnswerReader reader(true);
    EXPECT_EQ(reader.header("X-Pad: " + std::string(9000, 'x') + "\r\n"), Kind::Failed);
    reader.fail(BASS_ERROR_MEM);
    EXPECT_EQ(reader.end(TransferEnd::NoConnection, 0, streamUrl), Kind::Failed);
    EXPECT_EQ(reader.error(), BASS_ERROR_MEM);
}

TEST(AnswerReader, AudioIsDecidedAtOnceForAnAudioTypeAndStaysAudio) {
    AnswerReader reader(true);
    reader.header("ICY 200 OK\r\n");
    reader.header("content-type: Audio/MPEG\r\n");
    reader.header("icy-metaint: 8192\r\n");
    reader.header("\r\n");
    EXPECT_EQ(reader.body("\xFF\xFB", streamUrl), Kind::Audio);
    EXPECT_TRUE(reader.headers().isIcy());
    EXPECT_EQ(reader.metaint(), 8192u);
    // The reader holds the bytes it was given while deciding. A caller that did not take them
    // would lose the start of the audio.
    EXPECT_EQ(reader.takeHeldAudio(), "\xFF\xFB");
    // A stall or a drop later ends the audio's transfer, not the answer's kind.
    EXPECT_EQ(reader.end(TransferEnd::TimedOut, 200, streamUrl), Kind::Audio);
    EXPECT_EQ(reader.error(), BASS_ERROR_TIMEOUT);
}

TEST(AnswerReader, UnlabelledBodiesAreSniffed) {
    struct Case {
        const char *name;
        Answer answer;
        Kind kind;
    };
    // These types say too little, so address and bytes decide, and a .pls path even outweighs
    // audio/mpeg. Only the kind after end() is compared, whichever call settled it.
    const Case cases[] = {
        {"no type, MP3 in small chunks", {{}, {mp3.substr(0, 10), mp3.substr(10)}}, Kind::Audio},
        {"octet-stream, shorter than a look",
         {{"Content-Type: application/octet-stream"}, {"ID3"}},
         Kind::Audio},
        {"text/plain that starts a PLS behind a BOM and blanks",
         {{"Content-Type: text/plain"}, {"\xEF\xBB\xBF \r\n" + pls}},
         Kind::Playlist},
        {"no type, M3U", {{}, {"#EXTM3U\n", "http://127.0.0.1:8000/a\n"}}, Kind::Playlist},
        {"audio type at a .pls address",
         {{"Content-Type: audio/mpeg"},
          {pls},
          TransferEnd::Complete,
          200,
          true,
          "http://127.0.0.1:8000/listen.pls"},
         Kind::Playlist},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read(c.answer).kind(), c.kind);
    }
}

TEST(AnswerReader, PlaylistIsCollectedToItsEndAndParsed) {
    AnswerReader reader(true);
    reader.header("HTTP/1.1 200 OK\r\n");
    reader.header("Content-Type: audio/x-scpls\r\n");
    reader.header("\r\n");
    // The cut after 20 bytes falls inside the first address, behind "htt", so the entries are
    // right only if the chunks are joined before parsing.
    EXPECT_EQ(reader.body(pls.substr(0, 20), streamUrl), Kind::Undecided);
    EXPECT_EQ(reader.body(pls.substr(20), streamUrl), Kind::Undecided);
    EXPECT_EQ(reader.end(TransferEnd::Complete, 200, streamUrl), Kind::Playlist);
    // Relative entries are made absolute; entries of other schemes are left out.
    EXPECT_EQ(reader.playlistEntries(),
              (std::vector<std::string>{"http://127.0.0.1:8000/a", "http://127.0.0.1:8000/b"}));
    EXPECT_EQ(reader.error(), BASS_OK);
}

TEST(AnswerReader, AnOversizedPlaylistFailsWhileItComes) {
    AnswerReader reader(true);
    reader.header("HTTP/1.1 200 OK\r\n");
    reader.header("Content-Type: audio/x-mpegurl\r\n");
    reader.header("\r\n");
    const std::string chunk(16 * 1024, '#');
    // Four chunks of 16384 bytes make exactly 65536, which is still allowed. The single byte after
    // them goes over, and body() reports it without waiting for end().
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(reader.body(chunk, streamUrl), Kind::Undecided);
    }
    EXPECT_EQ(reader.body("#", streamUrl), Kind::Failed);
    EXPECT_EQ(reader.error(), BASS_ERROR_FILEFORM);
}

TEST(AnswerReader, MetaintOnlyWhenSane) {
    // Signs, letters and values above 9999999 give 0, and the answer still counts as Audio.
    // 4294967297 is 2^32 + 1, which would wrap to 1 in 32 bits, so it must be refused and not cut
    // down.
    const struct {
        const char *value;
        std::size_t metaint;
    } cases[] = {{"16000", 16000},  {"1", 1},    {"0", 0},
                 {"-1", 0},         {"+5", 0},   {"8192x", 0},
                 {"4294967297", 0}, {"lots", 0}, {"9999999", 9999999},
                 {"10000000", 0},   {"", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const AnswerReader reader =
            read({{"Content-Type: audio/mpeg", std::string("icy-metaint:") + c.value}, {mp3}});
        ASSERT_EQ(reader.kind(), Kind::Audio);
        EXPECT_EQ(reader.metaint(), c.metaint);
    }
}

} // namespace
