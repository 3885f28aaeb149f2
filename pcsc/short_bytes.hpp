// short_bytes.hpp - a byte string of at most N bytes, kept in place (no heap
// on the exchange path): ATRs, UIDs, historical bytes.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvex::pcsc {

template <std::size_t N> struct ShortBytes {
    static constexpr std::size_t max_size = N;
    std::array<std::uint8_t, N> bytes{};
    std::size_t size = 0;

    // Bytes past N are cut off.
    void assign(std::span<const std::uint8_t> from) {
        size = std::min(from.size(), N);
        std::copy_n(from.begin(), size, bytes.begin());
    }
    std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
    bool operator==(const ShortBytes &other) const {
        return std::ranges::equal(view(), other.view());
    }
};

} // namespace corvex::pcsc
