// outcome.hpp - what one libcorvex call came to, as the driver acts on it:
// done, refused by the reader (with its status byte), or the line failed.
//
// The status bytes the driver tells apart are the reader's (they are also
// what the simulated reader models, sim/READER.md): 1 no card answered, 2 the
// authentication failed, 3 access denied (no authenticated sector), 4 a
// parameter out of range (block, page). Any other byte is a failure the
// driver does not tell apart.
#pragma once

#include <cstdint>

namespace corvex::pcsc {

namespace reader_status {
inline constexpr std::uint8_t no_card = 0x01;
inline constexpr std::uint8_t auth_failed = 0x02;
inline constexpr std::uint8_t denied = 0x03;
inline constexpr std::uint8_t bad_param = 0x04;
} // namespace reader_status

struct Outcome {
    enum Kind : std::uint8_t { done, refused, link } kind;
    std::uint8_t status; // the reader's status byte when refused

    bool ok() const { return kind == done; }
};

// Classifies the result of a command function called on reader `icdev`.
Outcome outcome_of(int icdev, int result);

} // namespace corvex::pcsc
