// activate.hpp - waking the card of one family and reading who it is, for
// every task that needs a card: scan and watch, apdu, the Classic, NTAG and
// ISO 15693 tasks, NDEF. Each function starts from a fresh field (antenna
// off, the reader's card-type mode for the family, antenna on), so it does
// not depend on what ran before; on success the card is left activated for
// the caller's next command. Nothing: no such card answered (the reader
// refused with a status byte). A failure of the port or the link throws
// ReaderFailure.
#pragma once

#include "session.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace corvex::tool {

// The reader's card-type modes.
enum class Field : std::uint8_t {
    type_a = 0x41,
    type_b = 0x42,
    iso15693 = 0x31,
};

// Antenna off, the mode for `field`, antenna on: every card in the field
// loses its power and starts over.
void reset_field(Session &session, Field field);

// ISO 14443-3 Type A: request (WUPA), anticollision, select.
struct TypeACard {
    Bytes atqa;
    Bytes uid;
    std::uint8_t sak = 0;
};
std::optional<TypeACard> activate_type_a(Session &session);

// What the SAK says the card is, after NXP's table: "MIFARE Classic 1K",
// "MIFARE Ultralight or NTAG", "ISO 14443-4", ...
std::string_view type_a_name(std::uint8_t sak);

// MIFARE Ultralight and NTAG: the reader's select, then GET_VERSION, which
// a plain Ultralight does not have.
struct UltralightCard {
    Bytes uid;
    std::optional<Bytes> version;
};
std::optional<UltralightCard> activate_ultralight(Session &session);

// The chip GET_VERSION names, with its memory in 4-byte pages: NTAG213
// (45), NTAG215 (135), NTAG216 (231), Ultralight EV1 (20, 41); without a
// version, the plain Ultralight (16). Nothing for a version it does not
// know.
struct UltralightModel {
    std::string_view name;
    unsigned pages;
    // The pages that hold user data; before them the UID, lock bytes and
    // capability container, after them the lock and configuration pages.
    unsigned first_user_page;
    unsigned last_user_page;
};
std::optional<UltralightModel>
ultralight_model(const std::optional<Bytes> &version);

// ISO 14443-4 Type A (a CPU card): its ATS.
std::optional<Bytes> activate_iso_dep_a(Session &session);

// ISO 14443-3 Type B: its ATQB, and the PUPI in it. The reader attaches
// the card itself, so APDUs can follow at once.
struct TypeBCard {
    Bytes atqb;
    Bytes pupi;
};
std::optional<TypeBCard> activate_type_b(Session &session);

// ST SRI (Type B mode): select, then the UID; the dialogue stays open.
struct StSriCard {
    std::uint8_t chip_id = 0;
    Bytes uid; // as the card sends it, least significant byte first
};
std::optional<StSriCard> activate_st_sri(Session &session);

// The UID of an ST SRI or ISO 15693 tag as tags are labelled, most
// significant byte first (D0..., E0...): the tags send it the other way
// round.
Bytes labelled_uid(Bytes as_sent);

// ISO 15693: inventory, then the system information where the tag gives
// it.
struct SystemInformation {
    std::optional<std::uint8_t> dsfid;
    std::optional<std::uint8_t> afi;
    std::optional<unsigned> blocks;
    std::optional<unsigned> block_size;
    std::optional<std::uint8_t> ic_reference;
};
struct VicinityCard {
    Bytes uid; // as the tag sends it, least significant byte first (E0 last)
    std::optional<SystemInformation> information;
};
std::optional<VicinityCard> activate_iso15693(Session &session);
// The request flags the ISO 15693 tasks address one tag with: addressed by
// its UID, high data rate.
inline constexpr std::uint8_t kIso15693Addressed = 0x22;

// The identifiers the reader reads by itself, in any card-type mode.
std::optional<Bytes> read_felica_idm(Session &session);
std::optional<Bytes> read_name_card_uid(Session &session);

// The SAM slot: prepared and reset; its ATR.
std::optional<Bytes> reset_sam(Session &session);

} // namespace corvex::tool
