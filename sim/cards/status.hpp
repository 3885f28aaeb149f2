// status.hpp - the status bytes the simulated reader answers with, and the
// small helpers every virtual card builds its replies from. The table of what
// each status means per command lives in sim/READER.md.
#pragma once

#include "../protocol.hpp"

#include <cstdint>
#include <span>

namespace corvex::sim {

namespace status {
inline constexpr std::uint8_t ok = 0x00;
// No card answered: absent, antenna off, another family's mode, halted or
// quiet, not activated, or addressed by a UID or PUPI it does not have.
inline constexpr std::uint8_t no_card = 0x01;
// The key or password did not match.
inline constexpr std::uint8_t auth_failed = 0x02;
// Not authenticated for this block or page, or the target is read-only or
// locked.
inline constexpr std::uint8_t denied = 0x03;
// Wrong payload length, a number out of range, or a value the command does
// not take.
inline constexpr std::uint8_t bad_param = 0x04;
// The card refused the operation: not a value block, value overflow, empty
// transfer buffer, or a command this card type does not implement.
inline constexpr std::uint8_t card_error = 0x05;
// A command code the reader does not know.
inline constexpr std::uint8_t unknown_command = 0xFF;
} // namespace status

inline Reply fail(std::uint8_t code) {
    return Reply{code, {}};
}
inline Reply ok(Bytes data = {}) {
    return Reply{status::ok, std::move(data)};
}

// A response APDU of the status word alone, for the cards that take APDUs.
inline Bytes sw(std::uint8_t sw1, std::uint8_t sw2) {
    return Bytes{sw1, sw2};
}

inline Bytes to_bytes(std::span<const std::uint8_t> bytes) {
    return Bytes(bytes.begin(), bytes.end());
}

} // namespace corvex::sim
