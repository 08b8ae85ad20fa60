#pragma once

#include <curl/curl.h>

#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Owners of libcurl's handles and lists, so that no path forgets to free one.
namespace bass::net {

struct UrlDeleter {
    void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlTextDeleter {
    void operator()(char *text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

struct MultiDeleter {
    void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

// An easy handle with the lists its options point to: libcurl reads the lists for as long as the
// handle lives, so they are freed after it.
class EasyHandle {
  public:
    EasyHandle() : easy_(curl_easy_init()) {}

    CURL *get() const { return easy_.get(); }
    explicit operator bool() const { return easy_ != nullptr; }

    // A list of these lines that lives as long as the handle; null when memory ran out.
    curl_slist *list(std::initializer_list<const char *> lines) {
        curl_slist *list = nullptr;
        for (const char *line : lines) {
            curl_slist *longer = curl_slist_append(list, line);
            if (longer == nullptr) {
                curl_slist_free_all(list);
                return nullptr;
            }
            list = longer;
        }
        lists_.emplace_back(list);
        return list;
    }

  private:
    struct ListDeleter {
        void operator()(curl_slist *list) const { curl_slist_free_all(list); }
    };
    struct EasyDeleter {
        void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
    };

    std::vector<std::unique_ptr<curl_slist, ListDeleter>> lists_;
    // Declared last, so it is cleaned up before the lists.
    std::unique_ptr<CURL, EasyDeleter> easy_;
};

// An easy handle attached to a multi handle for the lifetime of this object.
class Attached {
  public:
    Attached(CURLM *multi, CURL *easy) : multi_(multi), easy_(easy) {
        curl_multi_add_handle(multi_, easy_);
    }
    ~Attached() { curl_multi_remove_handle(multi_, easy_); }
    Attached(const Attached &) = delete;
    Attached &operator=(const Attached &) = delete;

  private:
    CURLM *multi_;
    CURL *easy_;
};

// Where a transfer connects and how: set alike on a stream's transfers and on the connections
// opened ahead of them, so that a connection opened ahead is the one the stream would open. The
// proxy is the engine's setting: nothing for none, an empty text for the system's settings
// (libcurl reads the usual environment variables), else the proxy's address. `url` must outlive
// the transfer.
inline void connectAs(CURL *easy, const std::string &url, std::chrono::milliseconds timeout,
                      const std::optional<std::string> &proxy) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Without it, removing a handle whose name lookup is still running waits for the lookup,
    // which a slow or silent name server can make last far beyond any timeout; with it the lookup
    // thread is left to finish on its own.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    if (!proxy) {
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
    } else if (!proxy->empty()) {
        curl_easy_setopt(easy, CURLOPT_PROXY, proxy->c_str());
    }
}

} // namespace bass::net
