#pragma once

// One HTTP GET with libcurl, as the tests' client of the loopback servers: the answer's head and
// as much of its body as wanted, a live stream cut off there.
#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace httpget {

struct Response {
    // The transfer's end: CURLE_WRITE_ERROR when the body was cut off as asked.
    CURLcode code = CURLE_OK;
    // The answer's status, 0 when none came.
    long status = 0;
    // The status line first, then the header lines, without their line ends.
    std::vector<std::string> head;
    std::string body;

    // What follows "name:" on the first such header line, as sent; "<none>" without one.
    std::string header(const std::string &name) const;
    // The same without the blanks that lead it.
    std::string value(const std::string &name) const;
};

struct Options {
    bool icyMetadata = false;
    std::size_t maxBody = 1 << 20;
    long timeoutMs = 10'000;
    // Called after each piece of body; returning false ends the transfer.
    std::function<bool(const std::string &body)> onBody = nullptr;
};

// ICY answers ("ICY 200 OK") are taken as HTTP ones.
Response Get(const std::string &url, const Options &options = {});

} // namespace httpget
