// classic_layout.hpp - the shape of a MIFARE Classic card: how many sectors,
// which blocks each holds, where its trailer is, and the sizes of the
// common binary image (every block in order, 16 bytes each, trailers
// included) for Mini, 1K, 2K and 4K cards. Sectors 32 to 39 of a 4K card
// hold 16 blocks, every other sector 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvex::tool {

inline constexpr std::size_t kClassicBlockSize = 16;
// The largest image: a 4K card.
inline constexpr std::size_t kMaxClassicImage = 4096;

struct ClassicLayout {
    std::string_view name; // "1K"
    unsigned sectors;

    std::size_t bytes() const;
    unsigned blocks() const;
};

// The layout of a card the card layer named (CORVEX_PRODUCT_*, from its
// SAK); nothing for a product that is not a Classic card.
std::optional<ClassicLayout> layout_of(std::uint8_t product);
// The card an image of `bytes` bytes is of (320, 1024, 2048, 4096).
std::optional<ClassicLayout> layout_from_size(std::size_t bytes);

unsigned first_block(unsigned sector);
unsigned block_count(unsigned sector);
unsigned trailer_block(unsigned sector);
unsigned sector_of(unsigned block);
bool is_trailer(unsigned block);

// "sector  5/16 (blocks  20- 23)".
std::string sector_label(unsigned sector, const ClassicLayout &layout);

// The three access-condition bytes of a trailer (bytes 6 to 8) carry every
// bit twice, once inverted; a trailer whose copies disagree locks its
// sector for good.
bool access_bits_consistent(const std::uint8_t *trailer);

} // namespace corvex::tool
