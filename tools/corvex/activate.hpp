// activate.hpp - the card of one family found and activated through the
// library's card layer (a scan of that family's probe alone: a fresh field,
// then the family's activation), in the forms the tasks work with: apdu,
// the Classic, NTAG and ISO 15693 tasks, NDEF. On success the card is left
// activated for the caller's next command. Nothing: no such card answered.
// A failure of the port or the link throws ReaderFailure.
#pragma once

#include "session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvex::tool {

Bytes uid_of(const corvex_card &card);

// ISO 14443-3 Type A by anticollision: request (WUPA), anticollision,
// select.
struct TypeACard {
    Bytes atqa;
    Bytes uid;
    std::uint8_t sak = 0;
    std::uint8_t product = 0; // CORVEX_PRODUCT_*
    std::string name;         // "MIFARE Classic 1K", what the SAK says
};
std::optional<TypeACard> activate_type_a(Session &session);

// MIFARE Ultralight and NTAG: the reader's select, then GET_VERSION, which
// a first-generation Ultralight does not have.
struct UltralightCard {
    Bytes uid;
    std::optional<Bytes> version;
};
std::optional<UltralightCard> activate_ultralight(Session &session);

// The chip GET_VERSION names, with its memory in 4-byte pages, after the
// header's table; without a version, the first-generation Ultralight.
// Nothing for a version the table does not know.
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

// ISO 14443-4 Type A (a CPU card), through the reader's activation: its
// ATS.
std::optional<Bytes> activate_iso_dep_a(Session &session);

// ISO 14443-3 Type B: its ATQB, and the PUPI in it. The reader attaches
// the card itself, so APDUs can follow at once.
struct TypeBCard {
    Bytes atqb;
    Bytes pupi;
};
std::optional<TypeBCard> activate_type_b(Session &session);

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
inline constexpr std::uint8_t kIso15693Addressed = CORVEX_ISO15693_ADDRESSED;

// The SAM slot: prepared and reset; its ATR.
std::optional<Bytes> reset_sam(Session &session);

} // namespace corvex::tool
