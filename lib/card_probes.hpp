// card_probes.hpp - the probes of the card layer, one entry per way the
// reader reaches a kind of card (one CORVEX_SCAN_* bit each): the card-type
// mode it needs, how it finds and identifies its card, how it brings a found
// card back to its working state, and how it tells that card is still
// there. A new family is one entry here. Every function runs on a reader
// whose lock the caller holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "corvex.h"
#include "reader.hpp"

namespace corvex::cards {

// What one call of the card layer has done to the field so far.
struct Field {
    bool reset = false;       // switched off and on again by this call
    std::uint8_t mode = 0;    // the card-type mode this call set, 0 none
    bool mode_resets = false; // the mode command resets it (no switching off)
};

// The cards one scan found so far, in order.
struct Found {
    corvex_card cards[CORVEX_MAX_CARDS];
    std::size_t count = 0;

    corvex_card &add(const corvex_card &card) { return cards[count++] = card; }
    std::span<corvex_card> all() { return {cards, count}; }
};

struct Probe {
    unsigned bit;      // CORVEX_SCAN_*
    std::uint8_t mode; // the card-type mode it needs; 0 none
    bool field;        // it needs the field on (all but the SAM slot)
    // Looks for its card, the field prepared: 1 when one answered (added to
    // `found`, or merged into a card found before), 0 when none, or the
    // failure's result code.
    int (*find)(Reader &, Found &found);
    // Activates `card`, the field reset: CORVEX_OK, CORVEX_ERR_NO_CARD when
    // it does not answer as the same card, or the failure's result code.
    int (*activate)(Reader &, const corvex_card &card);
    // CORVEX_CARD_THERE, CORVEX_CARD_GONE, CORVEX_CARD_UNCHECKED, or the
    // failure's result code.
    int (*present)(Reader &, const corvex_card &card);
};

// Every probe, in the order a scan runs them.
std::span<const Probe> probes();
// The probe of a card's `probe` bit; nullptr for none.
const Probe *probe_of(unsigned bit);

// Gets the field ready for `probe`: the first time in a call the antenna
// off, its mode, the antenna on (only the antenna on for a probe without a
// mode); later only a change of mode. Nothing for the SAM slot.
int prepare_field(Reader &r, Field &field, const Probe &probe);

} // namespace corvex::cards
