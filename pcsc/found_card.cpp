// found_card.cpp - the driver's view of a card the card layer found.
#include "found_card.hpp"

#include <algorithm>
#include <array>

namespace corvex::pcsc {

namespace {

// ATQB: 50, PUPI (4), application data (4), protocol info (3). The ATR's
// historical bytes are the application data, the protocol info and the
// MBLI byte of the ATTRIB answer, which the reader does not pass on: 0.
constexpr std::size_t atqb_info_at = 5;
constexpr std::size_t atqb_info_size = 7;

} // namespace

std::optional<FoundCard> FoundCard::of(const corvex_card &card) {
    const std::optional<CardKind> kind = kind_of(card.product);
    if (!kind) {
        return std::nullopt;
    }
    FoundCard found{card, *kind, {}};
    found.uid.assign(std::span(card.uid, card.uid_length));
    if (card.family == CORVEX_FAMILY_ISO15693 ||
        card.family == CORVEX_FAMILY_ST_SRI) {
        std::reverse(found.uid.bytes.begin(),
                     found.uid.bytes.begin() +
                         static_cast<std::ptrdiff_t>(found.uid.size));
    }
    return found;
}

Atr FoundCard::atr() const {
    const CardInfo &i = info(kind);
    if (!i.apdu) {
        return storage_card_atr(i.standard, i.card_name);
    }
    if (card.family != CORVEX_FAMILY_ISO14443B) {
        return atr_from_historical(
            std::span(card.historical, card.historical_length));
    }
    std::array<std::uint8_t, atqb_info_size + 1> historical{};
    if (card.atqb_length >= atqb_info_at + atqb_info_size) {
        std::copy_n(card.atqb + atqb_info_at, atqb_info_size,
                    historical.begin());
    }
    return atr_from_historical(historical);
}

} // namespace corvex::pcsc
