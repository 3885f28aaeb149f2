// families.hpp - the card families the contactless slot looks for, one
// entry each: the reader's card-type mode the family answers in, how to wake
// and identify a card of it, and how to put that card back to sleep so that
// the next wake-up reaches it again (ISO 14443-3: a card left active answers
// no further wake-up).
//
// The search runs the table in order; with several cards in the field the
// first family that answers is the card the slot reports.
#pragma once

#include "found_card.hpp"
#include "outcome.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace corvex::pcsc {

// Card-type modes of the reader's 0x3A command.
namespace mode {
inline constexpr std::uint8_t any = 0x00; // the family answers in every mode
inline constexpr std::uint8_t type_a = 0x41;
inline constexpr std::uint8_t type_b = 0x42;
inline constexpr std::uint8_t vicinity = 0x31;
} // namespace mode

struct Family {
    const char *name;
    std::uint8_t mode;
    // done: a card was found and is awake (`found` filled); refused: no card
    // of the family answered; link: the reader failed.
    Outcome (*wake)(int icdev, FoundCard &found);
    // Best effort: a failure leaves at worst a card the next search misses
    // once.
    void (*sleep)(int icdev, const FoundCard &found);
};

extern const std::array<Family, 8> families;

} // namespace corvex::pcsc
