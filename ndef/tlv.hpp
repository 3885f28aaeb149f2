// tlv.hpp - the TLV area of Type 2 and Type 5 tags, where the NDEF message
// lives inside a TLV of its own. Each TLV is a tag byte, a length (one
// byte, or FF and two bytes most significant first) and the value; NULL
// and the terminator are the tag byte alone.
//
//   00 NULL  01 lock control  02 memory control  03 NDEF message
//   FD proprietary  FE terminator  (any other tag: skipped by its length)
//
// On Type 2 tags, lock and memory control TLVs mark bytes of the area that
// belong to the tag (dynamic lock bits, reserved memory): every TLV after
// them, the NDEF message included, flows around those bytes.
#pragma once

#include "bytes.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvex::ndef {

namespace tlv_tag {
inline constexpr std::uint8_t null = 0x00;
inline constexpr std::uint8_t lock_control = 0x01;
inline constexpr std::uint8_t memory_control = 0x02;
inline constexpr std::uint8_t ndef = 0x03;
inline constexpr std::uint8_t proprietary = 0xFD;
inline constexpr std::uint8_t terminator = 0xFE;
} // namespace tlv_tag

// Bytes [start, start + size) of the tag's memory, by address.
struct Reserved {
    std::size_t start = 0;
    std::size_t size = 0;
};

// Dynamic lock bits a lock control TLV announces: `bits` bits from the byte
// at `address` on (bit 0 of the first byte first), each locking
// `bytes_per_bit` bytes of the area from address 64 on.
struct LockBits {
    std::size_t address = 0;
    std::size_t bits = 0;
    std::size_t bytes_per_bit = 0;
};

struct TlvLayout {
    std::size_t base = 0; // address of the area's first byte
    std::size_t size = 0; // its bytes
    std::vector<Reserved> reserved;
    std::vector<LockBits> lock_bits;
    // The first NDEF TLV: where its tag byte is, its value, and the
    // address after its last byte.
    std::optional<std::size_t> ndef_at;
    Bytes message;
    std::size_t ndef_end = 0;
    // Where a new NDEF TLV goes when there is none: after the last TLV
    // that is kept (control and proprietary TLVs).
    std::size_t append_at = 0;
    // Empty when the walk reached a terminator or the end in good order;
    // else why it stopped (what was found before stays valid: a problem
    // after the NDEF TLV leaves its message readable, as on a phone).
    std::string problem;

    bool reserved_at(std::size_t address) const;
    // Every address from `from` to the end of the area that is not
    // reserved: where the bytes of a new NDEF TLV go, in order.
    std::vector<std::size_t> free_from(std::size_t from) const;
};

// At most this many lock and memory control TLVs are honoured; more is a
// damaged area (real tags carry one or two).
inline constexpr std::size_t max_control_tlvs = 8;

// Walks `area`, whose first byte is at address `base`. `controls`: read
// lock and memory control TLVs (Type 2); otherwise they are skipped like
// any unknown TLV. Never reads outside `area`.
TlvLayout walk_tlvs(View area, std::size_t base, bool controls);

// The NDEF TLV for `message` (tag, length, value) and a terminator when
// `room` leaves space for one; nullopt when it does not fit in `room`.
std::optional<Bytes> ndef_tlv(View message, std::size_t room);

// The largest message an NDEF TLV can carry in `room` bytes.
std::size_t tlv_capacity(std::size_t room);

} // namespace corvex::ndef
