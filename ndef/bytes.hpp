// bytes.hpp - what every part of the NDEF module shares: the byte string,
// and the one exception type that says why some bytes are not what they
// claim to be (a record, a TLV area, a capability container).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::ndef {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// Bytes that break the format they are read as, or values that cannot be
// built into it. The text names the place and the rule broken.
struct FormatError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The two bytes at `at`, most significant first, as NFC Forum and ISO 7816
// fields all are.
inline std::uint16_t be16(View b, std::size_t at) {
    return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// "1 byte", "2 bytes": a count with its unit, `unit` in the singular
// (units whose plural is the singular and an "s").
inline std::string counted(std::size_t n, std::string_view unit) {
    return std::to_string(n) + " " + std::string(unit) + (n == 1 ? "" : "s");
}

// "a1b2c3": how the module prints bytes that are not text.
std::string to_hex(View bytes);
inline std::string byte_hex(std::uint8_t b) {
    return to_hex(View(&b, 1));
}

} // namespace corvex::ndef
