#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bass::net {

// True when the address is an absolute http or https address with a host.
bool isStreamAddress(std::string_view url);

// A playlist entry made absolute against the playlist's address (relative entries resolved), or
// nothing when the result is not an http or https address with a host.
std::optional<std::string> resolveEntry(std::string_view base, std::string_view entry);

} // namespace bass::net
