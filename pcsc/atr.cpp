// atr.cpp - ATR layout and check byte.
#include "atr.hpp"

#include <algorithm>
#include <array>

namespace corvex::pcsc {

Atr atr_from_historical(std::span<const std::uint8_t> historical) {
    const std::size_t n = std::min(historical.size(), max_historical_bytes);
    Atr atr;
    atr.bytes[0] = 0x3B;
    atr.bytes[1] = static_cast<std::uint8_t>(0x80 | n);
    atr.bytes[2] = 0x80;
    atr.bytes[3] = 0x01;
    std::copy_n(historical.begin(), n, atr.bytes.begin() + 4);
    std::uint8_t tck = 0;
    for (std::size_t i = 1; i < 4 + n; ++i) {
        tck ^= atr.bytes[i];
    }
    atr.bytes[4 + n] = tck;
    atr.size = 5 + n;
    return atr;
}

Atr storage_card_atr(std::uint8_t standard, std::uint16_t card_name) {
    // Category 80, then a compact TLV object 4F of 12 bytes: the PC/SC
    // registered application provider (A0 00 00 03 06), the standard, the
    // card name and four bytes reserved for future use.
    const std::array<std::uint8_t, 15> historical = {
        0x80,
        0x4F,
        0x0C,
        0xA0,
        0x00,
        0x00,
        0x03,
        0x06,
        standard,
        static_cast<std::uint8_t>(card_name >> 8),
        static_cast<std::uint8_t>(card_name & 0xFF),
        0x00,
        0x00,
        0x00,
        0x00};
    return atr_from_historical(historical);
}

} // namespace corvex::pcsc
