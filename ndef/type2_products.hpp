// type2_products.hpp - the Type 2 chips GET_VERSION names, with what the
// NDEF mapping, the password settings and `corvex tag info` need of each:
// the memory, the factory container, where the dynamic lock bits are and
// what each locks, and where the configuration pages (AUTH0, ACCESS, PWD,
// PACK) are. After NXP's datasheets; what names each chip is the library
// header's table, read here without linking the library.
#pragma once

#include "bytes.hpp"

#include "corvex.h"

#include <iterator>
#include <optional>

namespace corvex::ndef {

struct Type2Product {
    std::uint8_t type;    // GET_VERSION byte 2
    std::uint8_t storage; // GET_VERSION byte 6
    const char *name;
    std::size_t pages;      // every page of 4 bytes
    std::size_t user_bytes; // from page 4 on
    std::uint8_t cc_size;   // the factory capability container's size byte
    // The dynamic lock bytes (0: none): bit 0 of their first byte on, each
    // bit locking `pages_per_lock_bit` pages from page 16 on.
    std::size_t lock_page;
    std::size_t lock_bits;
    std::size_t pages_per_lock_bit;
    // CFG0 (AUTH0 in its last byte), then CFG1 (ACCESS in its first), PWD
    // and PACK.
    std::size_t config_page;
    bool nfc_counter; // READ_CNT of the NFC counter
};

namespace products {

// What GET_VERSION names, the memory and the names come from the header's
// tables (CORVEX_ULTRALIGHT_VERSIONS, CORVEX_PRODUCTS); this is the rest
// of each chip: its lock and configuration pages.
struct Layout {
    std::uint8_t product; // CORVEX_PRODUCT_*
    std::size_t lock_page;
    std::size_t lock_bits;
    std::size_t pages_per_lock_bit;
    std::size_t config_page;
    bool nfc_counter;
};

inline constexpr Layout layouts[] = {
    {CORVEX_PRODUCT_NTAG213, 40, 12, 2, 41, true},
    {CORVEX_PRODUCT_NTAG215, 130, 8, 16, 131, true},
    {CORVEX_PRODUCT_NTAG216, 226, 14, 16, 227, true},
    {CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL11, 0, 0, 0, 16, false},
    {CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL21, 36, 10, 2, 37, false},
};

constexpr const char *name(std::uint8_t product) {
    switch (product) {
#define CORVEX_NDEF_NAME_(name, value, text)                                   \
    case value:                                                                \
        return text;
        CORVEX_PRODUCTS(CORVEX_NDEF_NAME_)
#undef CORVEX_NDEF_NAME_
    default:
        return "unknown";
    }
}

constexpr Type2Product joined(std::uint8_t type, std::uint8_t storage,
                              std::uint8_t product, std::size_t pages,
                              std::size_t data_bytes) {
    Type2Product p{type,  storage,    name(product),
                   pages, data_bytes, static_cast<std::uint8_t>(data_bytes / 8),
                   0,     0,          0,
                   0,     false};
    for (const Layout &l : layouts) {
        if (l.product == product) {
            p.lock_page = l.lock_page;
            p.lock_bits = l.lock_bits;
            p.pages_per_lock_bit = l.pages_per_lock_bit;
            p.config_page = l.config_page;
            p.nfc_counter = l.nfc_counter;
        }
    }
    return p;
}

} // namespace products

inline constexpr Type2Product type2_products[] = {
#define CORVEX_NDEF_VERSION_(type, storage, product, pages, data)              \
    products::joined(type, storage, product, pages, data),
    CORVEX_ULTRALIGHT_VERSIONS(CORVEX_NDEF_VERSION_)
#undef CORVEX_NDEF_VERSION_
};
static_assert(std::size(type2_products) == std::size(products::layouts));

// The product of a GET_VERSION answer, or nullptr for one this table does
// not have (and for a tag without GET_VERSION).
inline const Type2Product *type2_product(const std::optional<Bytes> &version) {
    if (!version || version->size() < 7)
        return nullptr;
    for (const Type2Product &p : type2_products)
        if (p.type == (*version)[2] && p.storage == (*version)[6])
            return &p;
    return nullptr;
}

// The ACCESS byte (CFG1 byte 0).
namespace access_bit {
inline constexpr std::uint8_t prot = 0x80;   // reads need the password too
inline constexpr std::uint8_t cfglck = 0x40; // CFG0 and CFG1 locked for good
inline constexpr std::uint8_t nfc_cnt_en = 0x10;
inline constexpr std::uint8_t authlim = 0x07;
} // namespace access_bit

// The page the static lock bytes are on (bytes 2 and 3), the container's,
// and the first of the data area.
inline constexpr std::size_t static_lock_page = 2;
inline constexpr std::size_t container_page = 3;
inline constexpr std::size_t first_data_page = 4;
// The first page the dynamic lock bits lock.
inline constexpr std::size_t first_dynamic_page = 16;

} // namespace corvex::ndef
