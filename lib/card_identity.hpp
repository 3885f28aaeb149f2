// card_identity.hpp - what a card's answers say it is: the product its SAK,
// GET_VERSION or UID names, and the fields an ATS, an ATQB, an ATR or an
// ISO 15693 system information carry. Pure: every answer is taken as
// hostile bytes of any length, and nothing is read past its end or written
// past a field of the card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "corvex.h"

namespace corvex::cards {

using Answer = std::span<const std::uint8_t>;

// A card of `family` found by `probe`, with the library's layout.
corvex_card blank_card(std::uint8_t family, unsigned probe);

// Copies up to `capacity` bytes of `from` into `to`; the count copied.
std::uint8_t copy_cut(Answer from, std::uint8_t *to, std::size_t capacity);
// The UID `as_sent` by an ISO 15693 or ST SRI tag (least significant byte
// first), stored most significant byte first.
void set_reversed_uid(corvex_card &card, Answer as_sent);
// The other way round: the UID as the tag takes it in its commands.
void uid_as_sent(const corvex_card &card, std::uint8_t *out);
void set_uid(corvex_card &card, Answer uid);
bool same_bytes(Answer a, Answer b);
inline Answer uid_of(const corvex_card &c) {
    return {c.uid, c.uid_length};
}
inline Answer ats_of(const corvex_card &c) {
    return {c.ats, c.ats_length};
}
inline Answer atqb_of(const corvex_card &c) {
    return {c.atqb, c.atqb_length};
}
inline Answer atr_of(const corvex_card &c) {
    return {c.atr, c.atr_length};
}

// CORVEX_SAK_PRODUCTS, and the rule for a SAK it does not list.
std::uint8_t product_of_sak(std::uint8_t sak);
inline bool says_iso14443_4(std::uint8_t sak) {
    return (sak & 0x20) != 0;
}

// GET_VERSION (none for a first-generation Ultralight): product and pages.
void take_version(corvex_card &card, const Answer *version);

// TL, T0, TA, TB, TC, historical bytes: frame size, FWI, historical bytes.
void take_ats(corvex_card &card, Answer ats);

// 50, PUPI, application data, protocol info: the PUPI as the UID, whether
// it is ISO 14443-4, frame size and FWI. False for an answer that is no
// ATQB.
bool take_atqb(corvex_card &card, Answer atqb);

// TS, T0, interface bytes, historical bytes (ISO 7816-3).
void take_atr(corvex_card &card, Answer atr);

// The tag's info flags, UID, then DSFID, AFI, memory size and IC
// reference as the flags say.
void take_system_information(corvex_card &card, Answer information);

// CORVEX_ISO15693_PRODUCTS, for a card whose UID is set.
std::uint8_t product_of_vicinity_uid(const corvex_card &card);

// A card as corvex_scan fills it: its layout known and exactly one probe.
bool filled_by_scan(const corvex_card &card);

} // namespace corvex::cards
