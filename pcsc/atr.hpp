// atr.hpp - the answers to reset the contactless slot reports, built the way
// PC/SC readers build them for cards that have no ATR of their own:
//
//   3B 8n 80 01 H1..Hn TCK                      ISO 14443-4 cards: n
//                                               historical bytes
//   3B 8F 80 01 80 4F 0C A0 00 00 03 06 SS NN NN 00 00 00 00 TCK
//                                               storage cards: standard SS,
//                                               card name NN NN
//
// T0 8n: TD1 follows, n historical bytes; TD1 80: TD2 follows, T=0; TD2 01:
// T=1. TCK is the XOR of every byte from T0 to the last historical byte.
// Pure: no I/O.
#pragma once

#include "short_bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvex::pcsc {

using Atr = ShortBytes<33>;

// T0's low nibble holds at most 15 historical bytes; more are cut off.
inline constexpr std::size_t max_historical_bytes = 15;

Atr atr_from_historical(std::span<const std::uint8_t> historical);

// PC/SC Part 3 standards (SS).
namespace standard {
inline constexpr std::uint8_t none = 0x00;
inline constexpr std::uint8_t iso14443a_3 = 0x03;
inline constexpr std::uint8_t iso14443b_3 = 0x07;
inline constexpr std::uint8_t iso15693_3 = 0x0B;
inline constexpr std::uint8_t felica = 0x11;
} // namespace standard

Atr storage_card_atr(std::uint8_t standard, std::uint16_t card_name);

} // namespace corvex::pcsc
