// found_card.hpp - a card in the field as the library's card layer found
// it, with what the driver makes of it: its kind (which gives its ATR and
// the memory read and update binary reach) and its identifier (UID, PUPI
// or IDm) in the order PC/SC readers give it.
#pragma once

#include "atr.hpp"
#include "card_kind.hpp"
#include "corvex.h"
#include "short_bytes.hpp"

#include <optional>

namespace corvex::pcsc {

struct FoundCard {
    corvex_card card{}; // as the card layer found it
    CardKind kind{};
    // FF CA 00 00: as the card layer has it, but ISO 15693 and ST SRI
    // least significant byte first, as the tags send it and as PC/SC
    // readers give it (and as the ISO 15693 commands take it).
    ShortBytes<CORVEX_MAX_UID> uid;

    // The card as the contactless slot serves it; nothing for the SAM.
    static std::optional<FoundCard> of(const corvex_card &card);

    // ISO 14443-4 cards: from their historical bytes; storage cards: the
    // PC/SC Part 3 ATR of their kind.
    Atr atr() const;
};

} // namespace corvex::pcsc
