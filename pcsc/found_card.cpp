// found_card.cpp - the ATR of a found card.
#include "found_card.hpp"

namespace corvex::pcsc {

Atr FoundCard::atr() const {
    const CardInfo &i = info(kind);
    return i.apdu ? atr_from_historical(historical.view())
                  : storage_card_atr(i.standard, i.card_name);
}

} // namespace corvex::pcsc
