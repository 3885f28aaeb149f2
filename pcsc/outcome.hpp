// outcome.hpp - what one libcorvex call came to, as the driver acts on it:
// done, refused by the reader (with its status byte, one of the header's
// CORVEX_STATUS_BYTES: no card, denied and a bad parameter are told
// apart), or the line failed.
#pragma once

#include <cstdint>

namespace corvex::pcsc {

struct Outcome {
    enum Kind : std::uint8_t { done, refused, link } kind;
    std::uint8_t status; // the reader's status byte when refused

    bool ok() const { return kind == done; }
};

// Classifies the result of a command function called on reader `icdev`.
Outcome outcome_of(int icdev, int result);

} // namespace corvex::pcsc
