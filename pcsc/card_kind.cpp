// card_kind.cpp - the card kind table (one row per kind, in CardKind's
// order). Card names are those of the PC/SC Part 3 supplement that pcsc-tools'
// ATR list also knows; 00 00 is "card name not given", for the cards that have
// none there (an ISO 15693 tag other than an ICODE SLI, the SRI512, the name
// card). The name card's standard is not known to the driver either: "no
// standard given".
#include "card_kind.hpp"

#include "atr.hpp"
#include "corvex.h"

#include <array>

namespace corvex::pcsc {

namespace {

using enum Memory;

constexpr std::array<CardInfo, 15> table = {{
    {false, standard::iso14443a_3, 0x0001, classic, 16}, // classic_1k
    {false, standard::iso14443a_3, 0x0002, classic, 16}, // classic_4k
    {false, standard::iso14443a_3, 0x0026, classic, 16}, // classic_mini
    {false, standard::iso14443a_3, 0x0003, pages, 4},    // ultralight
    {true, 0, 0, none, 0},                               // iso14443a_4
    {true, 0, 0, none, 0},                               // iso14443b_4
    {false, standard::iso15693_3, 0x0000, vicinity, 4},  // iso15693
    {false, standard::iso15693_3, 0x0014, vicinity, 4},  // icode_sli
    {false, standard::iso14443b_3, 0x0007, sri, 4},      // srix4k
    {false, standard::iso14443b_3, 0x0000, sri, 4},      // sri512
    {false, standard::felica, 0x003B, none, 0},          // felica
    {false, standard::none, 0x0000, none, 0},            // name_card
    {false, standard::iso14443a_3, 0x0000, classic, 16}, // classic_2k
    {false, standard::iso14443a_3, 0x0000, none, 0},     // iso14443a_3
    {false, standard::iso14443b_3, 0x0000, none, 0},     // iso14443b_3
}};
static_assert(table.size() ==
              static_cast<std::size_t>(CardKind::iso14443b_3) + 1);

} // namespace

const CardInfo &info(CardKind kind) {
    return table[static_cast<std::size_t>(kind)];
}

std::optional<CardKind> kind_of(std::uint8_t product) {
    using enum CardKind;
    switch (product) {
    case CORVEX_PRODUCT_CLASSIC_1K:
    case CORVEX_PRODUCT_CLASSIC_1K_INFINEON:
        return classic_1k;
    case CORVEX_PRODUCT_CLASSIC_4K:
        return classic_4k;
    case CORVEX_PRODUCT_CLASSIC_MINI:
        return classic_mini;
    case CORVEX_PRODUCT_CLASSIC_2K:
        return classic_2k;
    case CORVEX_PRODUCT_ULTRALIGHT_OR_NTAG:
    case CORVEX_PRODUCT_ULTRALIGHT:
    case CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL11:
    case CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL21:
    case CORVEX_PRODUCT_NTAG213:
    case CORVEX_PRODUCT_NTAG215:
    case CORVEX_PRODUCT_NTAG216:
    case CORVEX_PRODUCT_ULTRALIGHT_FAMILY:
        return ultralight;
    case CORVEX_PRODUCT_ISO14443_4_A:
    case CORVEX_PRODUCT_ISO14443_4_CLASSIC_1K:
    case CORVEX_PRODUCT_ISO14443_4_CLASSIC_4K:
        return iso14443a_4;
    case CORVEX_PRODUCT_ISO14443_4_B:
        return iso14443b_4;
    case CORVEX_PRODUCT_TYPE_B:
        return iso14443b_3;
    case CORVEX_PRODUCT_ICODE_SLI:
        return icode_sli;
    case CORVEX_PRODUCT_ISO15693:
    case CORVEX_PRODUCT_ISO15693_NXP:
    case CORVEX_PRODUCT_ISO15693_ST:
    case CORVEX_PRODUCT_ISO15693_INFINEON:
    case CORVEX_PRODUCT_ISO15693_TI:
    case CORVEX_PRODUCT_ISO15693_EM:
        return iso15693;
    case CORVEX_PRODUCT_SRIX4K:
        return srix4k;
    case CORVEX_PRODUCT_SRI512:
        return sri512;
    case CORVEX_PRODUCT_FELICA:
        return felica;
    case CORVEX_PRODUCT_NAME_CARD:
        return name_card;
    case CORVEX_PRODUCT_TYPE_A:
    case CORVEX_PRODUCT_PLUS_2K_SL2:
    case CORVEX_PRODUCT_PLUS_4K_SL2:
        return iso14443a_3;
    default: // the SAM, and a product of a later library
        return std::nullopt;
    }
}

} // namespace corvex::pcsc
