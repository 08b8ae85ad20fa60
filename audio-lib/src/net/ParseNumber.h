#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

// Numbers in what servers send (header values, playlist keys): plain decimal digits, no sign and
// no blanks, read by std::from_chars and kept only within the caller's bounds, so no text can
// overflow or pass on an absurd value.
namespace bass::net {

enum class Digits {
    Whole,   // the text is the number and nothing else
    Leading, // the number is the text's leading digits, whatever follows ("128,128")
};

// The number within [min, max], or nothing.
template <std::unsigned_integral T>
std::optional<T> parseNumber(std::string_view text, T min, T max, Digits digits = Digits::Whole) {
    T value{};
    const char *const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || (digits == Digits::Whole && stop != end) || value < min ||
        value > max) {
        return std::nullopt;
    }
    return value;
}

} // namespace bass::net
