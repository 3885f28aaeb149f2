// iso15693.cpp - ISO 15693 command behaviour of the simulated reader.
#include "iso15693.hpp"

#include "status.hpp"

#include <algorithm>

namespace corvex::sim {

namespace {

// Request flags (ISO 15693-3) the reader honours when the inventory flag is
// clear; every other bit is ignored.
constexpr std::uint8_t flag_inventory = 0x04;
constexpr std::uint8_t flag_select = 0x10;
constexpr std::uint8_t flag_option = 0x40;

constexpr std::uint8_t ic_reference = 0x01;

// The reply to EAS Alarm: a fixed 32-byte sequence of the simulator's own.
constexpr std::array<std::uint8_t, 32> eas_sequence = {
    0xCB, 0x48, 0x2F, 0x56, 0xB0, 0x17, 0x2E, 0x9D, 0x43, 0x6C, 0xF1,
    0x08, 0xA5, 0x7E, 0x39, 0xD2, 0x64, 0x1B, 0x8F, 0xC0, 0x5A, 0x27,
    0xE3, 0x91, 0x4D, 0xB8, 0x76, 0x0E, 0x32, 0xAF, 0xD9, 0x15};

bool has_flag(std::uint8_t mode, std::uint8_t flag) {
    return (mode & flag_inventory) == 0 && (mode & flag) != 0;
}

} // namespace

// The system information codes the block count less one in a byte, which
// bounds a tag at 256 blocks.
Iso15693Tag::Iso15693Tag(std::array<std::uint8_t, 8> uid, std::size_t blocks,
                         NdefContent ndef, bool read_only)
    : uid_(uid), memory_(4 * std::clamp<std::size_t>(blocks, 1, 256), 0),
      locked_(memory_.size() / 4, false) {
    if (ndef == NdefContent::blank || ndef_size(ndef) > memory_.size()) {
        return;
    }
    // Capability container: E1, version 1.0 with write access 00 (11:
    // never), the data area / 8, read multiple blocks supported; then the
    // TLV area with the NDEF message and a terminator.
    const std::size_t area =
        std::min<std::size_t>((memory_.size() - 4) / 8, 255);
    const Bytes cc{0xE1, static_cast<std::uint8_t>(read_only ? 0x43 : 0x40),
                   static_cast<std::uint8_t>(area), 0x01};
    const Bytes tlvs = ndef_tlvs(ndef);
    std::copy(cc.begin(), cc.end(), memory_.begin());
    std::copy(tlvs.begin(), tlvs.end(), memory_.begin() + 4);
    if (read_only) {
        std::fill_n(locked_.begin(),
                    static_cast<std::ptrdiff_t>((4 + 8 * area + 3) / 4), true);
    }
}

std::size_t Iso15693Tag::ndef_size(NdefContent content) {
    return content == NdefContent::blank ? 0 : 4 + ndef_tlvs(content).size();
}

bool Iso15693Tag::load_dump(const Bytes &dump) {
    if (dump.size() != memory_.size()) {
        return false;
    }
    memory_ = dump;
    power_off();
    return true;
}

Bytes Iso15693Tag::block(std::size_t number) const {
    return to_bytes(std::span(memory_).subspan(4 * number, 4));
}

std::optional<Reply> Iso15693Tag::refuse(const Bytes &p,
                                         std::size_t size) const {
    if (p.size() != size) {
        return fail(status::bad_param);
    }
    if (has_flag(p[0], flag_select)) {
        // Select flag: the selected tag answers whatever UID is given.
        if (state_ != State::selected) {
            return fail(status::no_card);
        }
        return std::nullopt;
    }
    // Addressed: a quiet tag still answers its own UID.
    if (!std::equal(uid_.begin(), uid_.end(), p.begin() + 1)) {
        return fail(status::no_card);
    }
    return std::nullopt;
}

Reply Iso15693Tag::handle(const Request &r) {
    const Bytes &p = r.payload;
    switch (r.code) {
    case 0x70: // Inventory
        if (!p.empty()) {
            return fail(status::bad_param);
        }
        if (state_ == State::quiet) {
            return fail(status::no_card);
        }
        {
            Bytes data{0x00};
            data.insert(data.end(), uid_.begin(), uid_.end());
            return ok(std::move(data));
        }
    case 0x71: // Stay quiet
    case 0x72: // Select
        if (p.size() != 8) {
            return fail(status::bad_param);
        }
        if (!std::equal(uid_.begin(), uid_.end(), p.begin())) {
            // A select for another tag sends a selected tag back to ready.
            if (r.code == 0x72 && state_ == State::selected) {
                state_ = State::ready;
            }
            return fail(status::no_card);
        }
        state_ = r.code == 0x71 ? State::quiet : State::selected;
        return ok();
    case 0x73: // Reset to ready
        if (auto refused = refuse(p, 9)) {
            return *refused;
        }
        state_ = State::ready;
        return ok();
    case 0x74:
        return read(p, false);
    case 0x75:
        return write(p);
    case 0x76:
        return lock_block(p);
    case 0x77:
        return write_byte(p, afi_, afi_locked_);
    case 0x78:
    case 0x7A: {
        if (auto refused = refuse(p, 9)) {
            return *refused;
        }
        bool &lock = r.code == 0x78 ? afi_locked_ : dsfid_locked_;
        if (lock) {
            return fail(status::denied);
        }
        lock = true;
        return ok();
    }
    case 0x79:
        return write_byte(p, dsfid_, dsfid_locked_);
    case 0x7B:
        return system_information(p);
    case 0x7C:
        return read(p, true);
    case 0x7D:
    case 0x7E:
    case 0x7F:
    case 0x80:
        return eas_command(r.code, p);
    default:
        return fail(status::unknown_command);
    }
}

// Read multiple blocks and block security status: the count byte is the
// number of blocks less one, as ISO 15693 codes it.
Reply Iso15693Tag::read(const Bytes &p, bool security_only) {
    if (auto refused = refuse(p, 11)) {
        return *refused;
    }
    const std::size_t first = p[9];
    const std::size_t count = std::size_t{p[10]} + 1;
    const bool with_security = !security_only && has_flag(p[0], flag_option);
    const std::size_t per_block = security_only ? 1 : with_security ? 5 : 4;
    if (first + count > block_count() || count * per_block > 249) {
        return fail(status::bad_param);
    }
    Bytes data;
    for (std::size_t b = first; b < first + count; ++b) {
        if (security_only || with_security) {
            data.push_back(locked_[b] ? 0x01 : 0x00);
        }
        if (!security_only) {
            auto bytes = block(b);
            data.insert(data.end(), bytes.begin(), bytes.end());
        }
    }
    return ok(std::move(data));
}

Reply Iso15693Tag::write(const Bytes &p) {
    if (auto refused = refuse(p, 14)) {
        return *refused;
    }
    if (p[9] >= block_count()) {
        return fail(status::bad_param);
    }
    if (locked_[p[9]]) {
        return fail(status::denied);
    }
    std::copy(p.begin() + 10, p.end(),
              memory_.begin() + static_cast<std::ptrdiff_t>(4 * p[9]));
    return ok();
}

Reply Iso15693Tag::lock_block(const Bytes &p) {
    if (auto refused = refuse(p, 10)) {
        return *refused;
    }
    if (p[9] >= block_count()) {
        return fail(status::bad_param);
    }
    if (locked_[p[9]]) {
        return fail(status::denied);
    }
    locked_[p[9]] = true;
    return ok();
}

Reply Iso15693Tag::write_byte(const Bytes &p, std::uint8_t &target,
                              bool locked) {
    if (auto refused = refuse(p, 10)) {
        return *refused;
    }
    if (locked) {
        return fail(status::denied);
    }
    target = p[9];
    return ok();
}

// The ISO answer without its leading response flags: information flags
// (DSFID, AFI, memory size and IC reference present), UID, DSFID, AFI,
// block count less one, block size less one, IC reference.
Reply Iso15693Tag::system_information(const Bytes &p) {
    if (auto refused = refuse(p, 9)) {
        return *refused;
    }
    Bytes data{0x0F};
    data.insert(data.end(), uid_.begin(), uid_.end());
    data.push_back(dsfid_);
    data.push_back(afi_);
    data.push_back(static_cast<std::uint8_t>(block_count() - 1));
    data.push_back(0x03);
    data.push_back(ic_reference);
    return ok(std::move(data));
}

Reply Iso15693Tag::eas_command(std::uint8_t code, const Bytes &p) {
    if (auto refused = refuse(p, 9)) {
        return *refused;
    }
    switch (code) {
    case 0x7D:
    case 0x7E:
        if (eas_locked_) {
            return fail(status::denied);
        }
        eas_ = code == 0x7D;
        return ok();
    case 0x7F:
        if (eas_locked_) {
            return fail(status::denied);
        }
        eas_locked_ = true;
        return ok();
    default:
        // A tag without EAS set stays silent to the alarm.
        if (!eas_) {
            return fail(status::no_card);
        }
        return ok(to_bytes(eas_sequence));
    }
}

} // namespace corvex::sim
