// card_memory.hpp - the memory of a storage card, unit by unit (a Classic
// block, an Ultralight/NTAG page, an ISO 15693 or SRI block), through the
// command functions of its kind. The caller has checked that the card has a
// memory, that the data is a whole number of units and that every unit
// number fits a byte.
#pragma once

#include "apdu.hpp"
#include "found_card.hpp"
#include "outcome.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvex::pcsc {

// Appends `count` units from unit `first` to `out`.
Outcome read_units(int icdev, const FoundCard &card, std::size_t first,
                   std::size_t count, Response &out);

// Writes `data` from unit `first` on, one unit after the other; the first
// refusal stops it (the units before it are written).
Outcome write_units(int icdev, const FoundCard &card, std::size_t first,
                    std::span<const std::uint8_t> data);

} // namespace corvex::pcsc
