// classic_layout.cpp - sectors, blocks and image sizes.
#include "classic_layout.hpp"

#include "corvex.h"

#include <cstdio>

namespace corvex::tool {

namespace {

constexpr ClassicLayout kMini{"Mini", 5};
constexpr ClassicLayout k1K{"1K", 16};
constexpr ClassicLayout k2K{"2K", 32};
constexpr ClassicLayout k4K{"4K", 40};

} // namespace

std::size_t ClassicLayout::bytes() const {
    return std::size_t{blocks()} * kClassicBlockSize;
}

unsigned ClassicLayout::blocks() const {
    return first_block(sectors - 1) + block_count(sectors - 1);
}

std::optional<ClassicLayout> layout_of(std::uint8_t product) {
    switch (product) {
    case CORVEX_PRODUCT_CLASSIC_MINI:
        return kMini;
    case CORVEX_PRODUCT_CLASSIC_1K:
    case CORVEX_PRODUCT_CLASSIC_1K_INFINEON:
    case CORVEX_PRODUCT_ISO14443_4_CLASSIC_1K:
        return k1K;
    case CORVEX_PRODUCT_CLASSIC_2K:
        return k2K;
    case CORVEX_PRODUCT_CLASSIC_4K:
    case CORVEX_PRODUCT_ISO14443_4_CLASSIC_4K:
        return k4K;
    default:
        return std::nullopt;
    }
}

std::optional<ClassicLayout> layout_from_size(std::size_t bytes) {
    for (const auto &layout : {kMini, k1K, k2K, k4K})
        if (layout.bytes() == bytes)
            return layout;
    return std::nullopt;
}

unsigned first_block(unsigned sector) {
    return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}

unsigned block_count(unsigned sector) {
    return sector < 32 ? 4 : 16;
}

unsigned trailer_block(unsigned sector) {
    return first_block(sector) + block_count(sector) - 1;
}

unsigned sector_of(unsigned block) {
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}

bool is_trailer(unsigned block) {
    return block == trailer_block(sector_of(block));
}

std::string sector_label(unsigned sector, const ClassicLayout &layout) {
    char text[64];
    std::snprintf(text, sizeof text, "sector %2u/%u (blocks %3u-%3u)", sector,
                  layout.sectors, first_block(sector), trailer_block(sector));
    return text;
}

bool access_bits_consistent(const std::uint8_t *trailer) {
    unsigned b6 = trailer[6], b7 = trailer[7], b8 = trailer[8];
    return (b7 >> 4) == (~b6 & 0x0F) && (b8 & 0x0F) == ((~b6 >> 4) & 0x0F) &&
           (b8 >> 4) == (~b7 & 0x0F);
}

} // namespace corvex::tool
