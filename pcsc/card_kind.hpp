// card_kind.hpp - the card kinds the contactless slot tells apart, and
// everything that varies between them in one table: the PC/SC Part 3
// standard and card name of the synthetic ATR, the memory that read and
// update binary reach and the size of one of its units. What a card is,
// and its name in log lines, come from the library's card layer (its
// product); this is what PC/SC makes of each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace corvex::pcsc {

enum class CardKind : std::uint8_t {
    classic_1k,
    classic_4k,
    classic_mini,
    ultralight, // Ultralight and NTAG21x: the same card name in PC/SC Part 3
    iso14443a_4,
    iso14443b_4,
    iso15693,
    icode_sli, // ISO 15693 with an NXP ICODE SLI UID
    srix4k,
    sri512,
    felica,
    name_card,
    classic_2k,
    iso14443a_3, // another Type A card: what anticollision says, no more
    iso14443b_3, // a Type B card without ISO 14443-4
};

// Which commands read and update binary use.
enum class Memory : std::uint8_t {
    none,     // no memory reachable (CPU cards, UID-only cards)
    classic,  // 16-byte blocks, behind an authenticated sector
    pages,    // 4-byte Ultralight/NTAG pages
    vicinity, // 4-byte ISO 15693 blocks
    sri,      // 4-byte ST SRI blocks
};

struct CardInfo {
    // ISO 14443-4 cards carry APDUs; their ATR comes from the card.
    bool apdu;
    std::uint8_t standard;   // PC/SC Part 3 SS
    std::uint16_t card_name; // PC/SC Part 3 NN NN
    Memory memory;
    std::uint8_t unit; // bytes per block or page
};

const CardInfo &info(CardKind kind);

// The kind of a card the card layer named (CORVEX_PRODUCT_*); nothing for
// the SAM, which is not the contactless slot's.
std::optional<CardKind> kind_of(std::uint8_t product);

} // namespace corvex::pcsc
