#include "FuzzTarget.h"

#include "net/AddressMemory.h"
#include "net/UrlCheck.h"

#include <cstdlib>
#include <string_view>

// Input: the text of a file of remembered stream addresses, as another program or a damaged disk
// may have left it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto entries = bass::net::parseAddresses(text);
    if (!entries) {
        return 0;
    }
    // What is taken is asked for as it is, so every address must pass the checks on its own, and
    // the file written back must read the same.
    for (const auto &[playlist, stream] : *entries) {
        if (!bass::net::isStreamAddress(playlist) || !bass::net::isStreamAddress(stream)) {
            std::abort();
        }
    }
    if (bass::net::parseAddresses(bass::net::formatAddresses(*entries)) != entries) {
        std::abort();
    }
    return 0;
}
