// mad.hpp - the MIFARE Application Directory, as NFC phones read a MIFARE
// Classic card: sector 0 (MAD1, blocks 1 and 2) and on a 4K card sector 16
// (MAD2, blocks 64 to 66) say which application each sector holds; the NFC
// Forum's is 03 E1. Each directory is a CRC-8, an info byte and two bytes
// per sector. The keys below are published with the formats (the MAD's and
// the NDEF sectors' public key A), so that any phone reads such a card:
// they are no secret of anyone's.
#pragma once

#include "bytes.hpp"

#include <array>
#include <optional>
#include <vector>

namespace corvex::ndef {

using ClassicKey = std::array<std::uint8_t, 6>;

inline constexpr ClassicKey mad_key_a = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
inline constexpr ClassicKey ndef_key_a = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};
// The factory key of a blank card.
inline constexpr ClassicKey transport_key = {0xFF, 0xFF, 0xFF,
                                             0xFF, 0xFF, 0xFF};

using Application = std::array<std::uint8_t, 2>;
inline constexpr Application ndef_application = {0x03, 0xE1};

// The general purpose byte of the MAD sector's trailer: a directory is
// there (DA), several applications share the card (MA), its version (1 or
// 2) in the low bits.
inline constexpr std::uint8_t gpb_mad_present = 0x80;
inline constexpr std::uint8_t gpb_multi_application = 0x40;

// The CRC-8 of a directory (x^8 + x^4 + x^3 + x^2 + 1, preset C7) over its
// info byte and entries.
std::uint8_t mad_crc(View info_and_entries);

struct Directory {
    int version = 1;
    // One entry per sector, indexed by sector number; sector 0 and, in a
    // MAD2, sector 16 hold the directory itself (their entries are 00 00).
    std::vector<Application> entries;
};

// `mad1`: the 32 bytes of blocks 1 and 2; `mad2`: the 48 bytes of blocks
// 64 to 66, when the general purpose byte says version 2. Throws
// FormatError for a size or a CRC that is not right.
Directory parse_mad(View mad1, std::optional<View> mad2);

// The sectors whose entry is the NFC Forum's, in ascending order.
std::vector<std::size_t> ndef_sectors(const Directory &directory);

// A directory of `entries` entries all NDEF (15 for MAD1, 23 for MAD2):
// CRC, `info`, entries.
Bytes ndef_directory(std::size_t entries, std::uint8_t info);

} // namespace corvex::ndef
