// found_card.hpp - what the driver knows about the card in the field once it
// has been woken and identified: its kind, its identifier (UID, PUPI or IDm,
// in the order the reader delivers it) and, for ISO 14443-4 cards, the bytes
// its ATR carries as historical bytes.
#pragma once

#include "atr.hpp"
#include "card_kind.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvex::pcsc {

// A byte string of at most N bytes, kept in place.
template <std::size_t N> struct ShortBytes {
    std::array<std::uint8_t, N> bytes{};
    std::size_t size = 0;

    void assign(std::span<const std::uint8_t> from) {
        size = std::min(from.size(), N);
        std::copy_n(from.begin(), size, bytes.begin());
    }
    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
    bool operator==(const ShortBytes &other) const {
        return std::ranges::equal(view(), other.view());
    }
};

struct FoundCard {
    CardKind kind{};
    ShortBytes<10> uid;
    ShortBytes<max_historical_bytes> historical;

    bool operator==(const FoundCard &) const = default;

    // ISO 14443-4 cards: from their historical bytes; storage cards: the
    // Part 3 ATR of their kind.
    Atr atr() const;
};

} // namespace corvex::pcsc
