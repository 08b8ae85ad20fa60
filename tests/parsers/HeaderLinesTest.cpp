/*
 * Checks how HeaderLines gathers the raw header lines of an answer, one add() per line, and what
 * can be read from them at any point. value() looks up a trimmed field, while tagList() gives the
 * lines as they came, each ended by a NUL, with one more NUL closing the list. A status line
 * starts a new answer and a blank line completes it.
 */
#include "net/HeaderLines.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using bass::net::HeaderLines;
using namespace std::string_literals;

HeaderLines answer(std::initializer_list<std::string_view> lines) {
    HeaderLines headers;
    for (const auto line : lines) {
        EXPECT_TRUE(headers.add(line)) << line;
    }
    return headers;
}

// Names match in any case and the first of two equal names wins, so "Second" shows up only in the
// tag list.
TEST(HeaderLines, ReadsAnIcyAnswer) {
    const auto headers = answer({"ICY 200 OK\r\n", "icy-name:Jazz FM\r\n", "icy-br:\t128 \r\n",
                                 "Content-Type: audio/mpeg\r\n", "icy-name:Second\r\n", "\r\n"});
    EXPECT_TRUE(headers.complete());
    EXPECT_TRUE(headers.isIcy());
    EXPECT_EQ(headers.value("ICY-NAME"), "Jazz FM");
    EXPECT_EQ(headers.value("icy-br"), "128");
    EXPECT_EQ(headers.value("content-type"), "audio/mpeg");
    EXPECT_EQ(headers.value("icy-genre"), std::nullopt);
    // The s suffix keeps the NULs inside the literal; without it the expected text would stop at
    // the first one.
    EXPECT_EQ(headers.tagList(), "ICY 200 OK\0icy-name:Jazz FM\0icy-br:\t128 \0"
                                 "Content-Type: audio/mpeg\0icy-name:Second\0\0"s);
}

TEST(HeaderLines, ReadsAnHttpAnswerWithBareLineFeeds) {
    // An empty value is found as "", unlike a missing name. A blank before the colon or a longer
    // name is no match.
    const auto headers = answer({"HTTP/1.0 200 OK\n", "icy-name:\n", "no colon here\n",
                                 "icy-url : http://x/\n", "icy-name-extra: x\n"});
    EXPECT_FALSE(headers.complete());
    EXPECT_FALSE(headers.isIcy());
    EXPECT_EQ(headers.value("icy-name"), "");
    EXPECT_EQ(headers.value("no colon here"), std::nullopt);
    EXPECT_EQ(headers.value("icy-url"), std::nullopt);
    EXPECT_EQ(headers.tagList(), "HTTP/1.0 200 OK\0icy-name:\0no colon here\0"
                                 "icy-url : http://x/\0icy-name-extra: x\0\0"s);
}

TEST(HeaderLines, KeepsOnlyTheLastAnswerAfterRedirects) {
    auto headers = answer({"HTTP/1.1 302 Found\r\n", "Location: http://b/\r\n", "icy-name:A\r\n",
                           "\r\n", "HTTP/1.1 200 OK\r\n", "Server: x\r\n"});
    EXPECT_FALSE(headers.complete());
    EXPECT_EQ(headers.value("location"), std::nullopt);
    EXPECT_EQ(headers.value("icy-name"), std::nullopt);

    EXPECT_TRUE(headers.add("\r\n"));
    // A line after the blank one is accepted, so the transfer goes on, but it is not stored.
    EXPECT_TRUE(headers.add("X-Trailer: after the end\r\n"));
    EXPECT_EQ(headers.tagList(), "HTTP/1.1 200 OK\0Server: x\0\0"s);

    EXPECT_TRUE(headers.add("ICY 200 OK\r\n"));
    EXPECT_TRUE(headers.isIcy());
    EXPECT_FALSE(headers.complete());
    EXPECT_EQ(headers.tagList(), "ICY 200 OK\0\0"s);
}

TEST(HeaderLines, RefusesLinesAndAnswersBeyondTheLimits) {
    // The name with its colon takes 6 bytes and the line end 2, so size must be at least 8 or the
    // subtraction would wrap.
    const auto line = [](std::size_t size) {
        return "x-pad:" + std::string(size - 8, 'p') + "\r\n";
    };
    HeaderLines headers;
    EXPECT_FALSE(headers.add(line(HeaderLines::maxLine + 1)));
    EXPECT_EQ(headers.tagList(), "\0"s);

    ASSERT_TRUE(headers.add(line(HeaderLines::maxLine)));
    // The first line is already counted, so total starts at maxLine. Once the total is used up,
    // even the two bytes of a blank line are refused, and the answer stays incomplete.
    for (std::size_t total = HeaderLines::maxLine; total < HeaderLines::maxTotal;
         total += HeaderLines::maxLine) {
        ASSERT_TRUE(headers.add(line(HeaderLines::maxLine)));
    }
    EXPECT_FALSE(headers.add("\r\n"));
    EXPECT_FALSE(headers.complete());

    // A new answer starts counting afresh.
    EXPECT_TRUE(headers.add("HTTP/1.1 200 OK\r\n"));
    EXPECT_TRUE(headers.add(line(HeaderLines::maxLine)));
    EXPECT_TRUE(headers.add("\r\n"));
    EXPECT_TRUE(headers.complete());
}

} // namespace
