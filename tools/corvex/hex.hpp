// hex.hpp - the tool's hexadecimal: parsing arguments into bytes and
// printing bytes back. Every argument and every result of the tool is hex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::tool {

using Bytes = std::vector<std::uint8_t>;

// Hex digits in pairs, either case, with an optional 0x prefix and ':', '-',
// '.' or blanks between bytes. Nothing for anything else (an odd digit
// count included), so a typo never turns into a different byte; a text of
// separators alone ("-", "--", ":::") is not hex either. Only "" is empty.
std::optional<Bytes> parse_hex(std::string_view text);

// A hex digit's value, either case; -1 for anything else.
int hex_digit(char c);

// Overwrites a secret's bytes (a key, a password) before their memory is
// given back.
void wipe(Bytes &bytes);
void wipe(std::string &text);

// "a1b2c3": the form the tool prints results in, and accepts back.
std::string to_hex(std::span<const std::uint8_t> bytes);
std::string hex_byte(std::uint8_t b);

} // namespace corvex::tool
