// sri.cpp - ST SRI command behaviour of the simulated reader.
#include "sri.hpp"

#include "status.hpp"

#include <algorithm>

namespace corvex::sim {

namespace {
constexpr std::uint8_t system_block = 0xFF;
}

SriCard::SriCard(SriKind kind, std::array<std::uint8_t, 8> uid,
                 std::uint8_t chip_id)
    : kind_(kind), uid_(uid), chip_id_(chip_id),
      memory_(kind == SriKind::srix4k ? 4 * 128 : 4 * 16, 0xFF) {}

Bytes SriCard::block(std::size_t number) const {
    if (number == system_block) {
        // The lock register sits in the system block's top byte (SRIX4K)
        // or its first two bytes (SRI512); the rest reads as 0xFF.
        if (kind_ == SriKind::srix4k) {
            return {0xFF, 0xFF, 0xFF, static_cast<std::uint8_t>(lock_)};
        }
        return {static_cast<std::uint8_t>(lock_),
                static_cast<std::uint8_t>(lock_ >> 8), 0xFF, 0xFF};
    }
    return to_bytes(std::span(memory_).subspan(4 * number, 4));
}

// SRI512: bit n locks block n. SRIX4K: bit 0 locks blocks 7 to 15, bit n
// (1 to 7) blocks 16n to 16n + 15; blocks 0 to 6 (the counters) never lock.
bool SriCard::locked(std::size_t number) const {
    if (kind_ == SriKind::sri512) {
        return (lock_ >> number & 1U) != 0;
    }
    if (number < 7) {
        return false;
    }
    return (lock_ >> (number / 16) & 1U) != 0;
}

Reply SriCard::handle(const Request &r) {
    const Bytes &p = r.payload;
    if (r.code == 0x60) {
        if (!p.empty()) {
            return fail(status::bad_param);
        }
        // After a completion the card stays silent until the field drops.
        if (state_ == State::deactivated) {
            return fail(status::no_card);
        }
        state_ = State::selected;
        return ok({chip_id_});
    }
    if (state_ != State::selected) {
        return fail(status::no_card);
    }
    switch (r.code) {
    case 0x61:
        state_ = State::deactivated;
        return ok();
    case 0x65:
        if (p.size() != 1 || (p[0] >= block_count() && p[0] != system_block)) {
            return fail(status::bad_param);
        }
        return ok(block(p[0]));
    case 0x66:
        if (p.size() != 5 || p[0] >= block_count()) {
            return fail(status::bad_param);
        }
        if (locked(p[0])) {
            return fail(status::denied);
        }
        std::copy(p.begin() + 1, p.end(),
                  memory_.begin() + static_cast<std::ptrdiff_t>(4 * p[0]));
        return ok();
    case 0x68:
        if (!p.empty()) {
            return fail(status::bad_param);
        }
        return ok(to_bytes(uid_));
    case 0x69:
        return write_lock(p, false);
    case 0x6C:
        return write_lock(p, true);
    default:
        return fail(status::unknown_command);
    }
}

// Lock bits are one-time programmable: a write can only add locks.
Reply SriCard::write_lock(const Bytes &p, bool four_bytes) {
    if (four_bytes != (kind_ == SriKind::sri512)) {
        return fail(status::card_error);
    }
    if (p.size() != (four_bytes ? 4u : 1u)) {
        return fail(status::bad_param);
    }
    if (four_bytes) {
        lock_ |= static_cast<std::uint32_t>(p[0]) |
                 static_cast<std::uint32_t>(p[1]) << 8;
    } else {
        lock_ |= p[0];
    }
    return ok();
}

} // namespace corvex::sim
