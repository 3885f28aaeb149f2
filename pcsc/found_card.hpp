// found_card.hpp - what the driver knows about the card in the field once it
// has been woken and identified: its kind, its identifier (UID, PUPI or IDm,
// in the order the reader delivers it) and, for ISO 14443-4 cards, the bytes
// its ATR carries as historical bytes.
#pragma once

#include "atr.hpp"
#include "card_kind.hpp"
#include "short_bytes.hpp"

namespace corvex::pcsc {

struct FoundCard {
    CardKind kind{};
    ShortBytes<10> uid;
    ShortBytes<max_historical_bytes> historical;

    bool operator==(const FoundCard &) const = default;

    // ISO 14443-4 cards: from their historical bytes; storage cards: the
    // PC/SC Part 3 ATR of their kind.
    Atr atr() const;
};

} // namespace corvex::pcsc
