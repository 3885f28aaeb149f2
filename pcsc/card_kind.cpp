// card_kind.cpp - the card kind table. Card names are those of the PC/SC
// Part 3 supplement that pcsc-tools' ATR list also knows; 00 00 is "card name
// not given", for the cards that have none there (an ISO 15693 tag other than
// an ICODE SLI, the SRI512, the name card). The name card's standard is not
// known to the driver either: "no standard given".
#include "card_kind.hpp"

#include "atr.hpp"

#include <array>

namespace corvex::pcsc {

namespace {

using enum Memory;

constexpr std::array<CardInfo, 12> table = {{
    {"MIFARE Classic 1K", false, standard::iso14443a_3, 0x0001, classic, 16},
    {"MIFARE Classic 4K", false, standard::iso14443a_3, 0x0002, classic, 16},
    {"MIFARE Mini", false, standard::iso14443a_3, 0x0026, classic, 16},
    {"MIFARE Ultralight/NTAG", false, standard::iso14443a_3, 0x0003, pages, 4},
    {"ISO 14443-4 Type A", true, 0, 0, none, 0},
    {"ISO 14443-4 Type B", true, 0, 0, none, 0},
    {"ISO 15693", false, standard::iso15693_3, 0x0000, vicinity, 4},
    {"NXP ICODE SLI", false, standard::iso15693_3, 0x0014, vicinity, 4},
    {"ST SRIX4K", false, standard::iso14443b_3, 0x0007, sri, 4},
    {"ST SRI512", false, standard::iso14443b_3, 0x0000, sri, 4},
    {"FeliCa", false, standard::felica, 0x003B, none, 0},
    {"name card", false, standard::none, 0x0000, none, 0},
}};
static_assert(table.size() ==
              static_cast<std::size_t>(CardKind::name_card) + 1);

} // namespace

const CardInfo &info(CardKind kind) {
    return table[static_cast<std::size_t>(kind)];
}

} // namespace corvex::pcsc
