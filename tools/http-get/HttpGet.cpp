/*
 * Runs one blocking libcurl transfer and gathers its answer through two callbacks that share a
 * Transfer on the stack. One files the header lines, the other grows the body and decides whether
 * to go on. The header lookups then scan the gathered lines in order.
 */
#include "HttpGet.h"

#include <memory>

namespace httpget {

std::string Response::header(const std::string &name) const {
    for (const std::string &line : head)
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 &&
            line[name.size()] == ':')
            return line.substr(name.size() + 1);
    return "<none>";
}

std::string Response::value(const std::string &name) const {
    const std::string text = header(name);
    // When the value is all blanks, find_first_not_of gives npos; the min turns that into size(),
    // so substr returns an empty string instead of throwing.
    return text.substr(std::min(text.find_first_not_of(' '), text.size()));
}

Response Get(const std::string &url, const Options &options) {
    struct Transfer {
        const Options &options;
        Response response;
    } transfer{options, {}};

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    // libcurl keeps only the pointers to these lists, so they have to live until the transfer is
    // over.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> aliases(
        curl_slist_append(nullptr, "ICY 200 OK"), curl_slist_free_all);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        options.icyMetadata ? curl_slist_append(nullptr, "Icy-MetaData: 1") : nullptr,
        curl_slist_free_all);

    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTP200ALIASES, aliases.get());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, options.timeoutMs);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(
        curl.get(), CURLOPT_HEADERFUNCTION,
        +[](char *data, std::size_t, std::size_t size, void *user) -> std::size_t {
            std::string line(data, size);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                line.pop_back();
            if (!line.empty())
                static_cast<Transfer *>(user)->response.head.push_back(line);
            return size;
        });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(
        curl.get(), CURLOPT_WRITEFUNCTION,
        +[](char *data, std::size_t, std::size_t size, void *user) -> std::size_t {
            auto &t = *static_cast<Transfer *>(user);
            t.response.body.append(data, size);
            // Returning fewer bytes than were given makes libcurl end with CURLE_WRITE_ERROR. The
            // piece is appended before the test, so the body can exceed maxBody: with a limit of
            // 10, two pieces of 8 leave 16.
            const bool more = t.response.body.size() < t.options.maxBody &&
                              (!t.options.onBody || t.options.onBody(t.response.body));
            return more ? size : 0;
        });
    transfer.response.code = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &transfer.response.status);
    return transfer.response;
}

} // namespace httpget
