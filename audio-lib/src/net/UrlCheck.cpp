#include "net/UrlCheck.h"

#include "net/AsciiText.h"
#include "net/CurlHandles.h"

namespace bass::net {

namespace {

std::optional<std::string> part(CURLU *url, CURLUPart which) {
    char *text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    const CurlText owned(text);
    return std::string(text);
}

// Sets (or, over an address already held, resolves) text as the handle's address. A NUL inside
// would cut the text short and let a different address through than the one given.
bool setUrl(CURLU *url, std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
        return false;
    }
    return curl_url_set(url, CURLUPART_URL, std::string(text).c_str(), 0) == CURLUE_OK;
}

bool isHttpWithHost(CURLU *url) {
    const auto scheme = part(url, CURLUPART_SCHEME);
    const auto host = part(url, CURLUPART_HOST);
    return scheme && (equalsNoCase(*scheme, "http") || equalsNoCase(*scheme, "https")) && host &&
           !host->empty();
}

} // namespace

bool isStreamAddress(std::string_view url) {
    const UrlHandle handle(curl_url());
    return handle && setUrl(handle.get(), url) && isHttpWithHost(handle.get());
}

std::optional<std::string> resolveEntry(std::string_view base, std::string_view entry) {
    const UrlHandle handle(curl_url());
    if (!handle || !setUrl(handle.get(), base) || !isHttpWithHost(handle.get()) ||
        !setUrl(handle.get(), entry) || !isHttpWithHost(handle.get())) {
        return std::nullopt;
    }
    return part(handle.get(), CURLUPART_URL);
}

} // namespace bass::net
