#include "FuzzTarget.h"

#include "net/UrlCheck.h"

#include <cstdlib>
#include <string_view>

// Input: the playlist's address, a newline, the entry.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto newline = input.find('\n');
    if (newline == std::string_view::npos) {
        static_cast<void>(bass::net::isStreamAddress(input));
        return 0;
    }
    const auto base = input.substr(0, newline);
    const auto entry = input.substr(newline + 1);
    const auto resolved = bass::net::resolveEntry(base, entry);
    // The engine opens exactly this text, so it must pass the check on its own too.
    if (resolved && (!bass::net::isStreamAddress(base) || !bass::net::isStreamAddress(*resolved))) {
        std::abort();
    }
    return 0;
}
