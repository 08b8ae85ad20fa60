#include "FuzzTarget.h"

#include "net/HeaderLines.h"

#include <cstdlib>
#include <string_view>

// Feeds the input line by line, as libcurl's header callback would, and reads everything back.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    bass::net::HeaderLines headers;
    while (!input.empty()) {
        const auto end = input.find('\n');
        const auto length = end == std::string_view::npos ? input.size() : end + 1;
        headers.add(input.substr(0, length));
        input.remove_prefix(length);
    }
    const auto list = headers.tagList();
    // Each kept line has counted at least one byte towards the limit and gains one NUL.
    if (list.empty() || list.back() != '\0' ||
        list.size() > bass::net::HeaderLines::maxTotal * 2 + 1) {
        std::abort();
    }
    for (const auto name : {"icy-name", "ICY-BR", "content-type", "location", ""}) {
        if (const auto value = headers.value(name);
            value && (value->starts_with(' ') || value->ends_with('\t'))) {
            std::abort();
        }
    }
    return 0;
}
