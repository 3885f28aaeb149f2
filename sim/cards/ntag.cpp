// ntag.cpp - Ultralight and NTAG21x command behaviour of the simulated
// reader, after the NXP datasheets (memory map, GET_VERSION bytes, AUTH0 and
// PROT, the NFC counter).
#include "ntag.hpp"

#include "status.hpp"

#include <algorithm>

namespace corvex::sim {

namespace {

constexpr std::uint8_t access_prot = 0x80;
constexpr std::uint8_t access_cfglck = 0x40;
constexpr std::uint8_t access_nfc_cnt_en = 0x10;

std::size_t pages_of(NtagKind kind) {
    switch (kind) {
    case NtagKind::ultralight:
        return 16;
    case NtagKind::ntag213:
        return 45;
    case NtagKind::ntag215:
        return 135;
    case NtagKind::ntag216:
        return 231;
    }
    return 16;
}

// Capability container size byte (the data area / 8) and GET_VERSION
// storage size byte.
std::uint8_t cc_size(NtagKind kind) {
    return kind == NtagKind::ultralight ? 0x06
           : kind == NtagKind::ntag213  ? 0x12
           : kind == NtagKind::ntag215  ? 0x3E
                                        : 0x6D;
}

// The pages each dynamic lock bit locks, from page 16 on.
std::size_t pages_per_lock_bit(NtagKind kind) {
    return kind == NtagKind::ntag213 ? 2 : 16;
}

std::uint8_t version_size(NtagKind kind) {
    return kind == NtagKind::ntag213   ? 0x0F
           : kind == NtagKind::ntag215 ? 0x11
                                       : 0x13;
}

} // namespace

NtagCard::NtagCard(NtagKind kind, std::array<std::uint8_t, 7> uid,
                   const NtagSettings &s)
    : kind_(kind), memory_(4 * pages_of(kind), 0) {
    // Pages 0-2: UID0-2, BCC0, UID3-6, BCC1, internal byte, static lock
    // bytes; BCC0 includes the cascade tag 0x88.
    std::copy(uid.begin(), uid.begin() + 3, memory_.begin());
    memory_[3] = static_cast<std::uint8_t>(0x88 ^ uid[0] ^ uid[1] ^ uid[2]);
    std::copy(uid.begin() + 3, uid.end(), memory_.begin() + 4);
    memory_[8] = static_cast<std::uint8_t>(uid[3] ^ uid[4] ^ uid[5] ^ uid[6]);
    memory_[9] = 0x48;
    if (is_ntag()) {
        lay_out_configuration(s);
    }
    lay_out_ndef(
        s.ndef.value_or(is_ntag() ? NdefContent::empty : NdefContent::blank),
        s.read_only);
}

// The dynamic lock bytes and configuration pages at the end of memory.
void NtagCard::lay_out_configuration(const NtagSettings &s) {
    auto at = [&](std::size_t page) {
        return memory_.begin() + static_cast<std::ptrdiff_t>(4 * page);
    };
    const std::size_t cfg = config_page();
    const Bytes dynamic_lock{0x00, 0x00, 0x00, 0xBD};
    std::copy(dynamic_lock.begin(), dynamic_lock.end(), at(cfg - 1));
    const Bytes cfg0{0x04, 0x00, 0x00, s.auth0};
    std::copy(cfg0.begin(), cfg0.end(), at(cfg));
    // The counter is enabled, unlike on a factory card, so READ_CNT answers.
    const std::uint8_t access_byte = static_cast<std::uint8_t>(
        access_nfc_cnt_en | (s.protect_reads ? access_prot : 0));
    const Bytes cfg1{access_byte, 0x05, 0x00, 0x00};
    std::copy(cfg1.begin(), cfg1.end(), at(cfg + 1));
    std::copy(s.password.begin(), s.password.end(), at(cfg + 2));
    std::copy(s.pack.begin(), s.pack.end(), at(cfg + 3));
}

// Page 3 is the capability container (E1, version 1.0, data area / 8,
// access 00 or 0F for read-only), page 4 on the TLV area with the NDEF
// message and a terminator. A blank tag has neither.
void NtagCard::lay_out_ndef(NdefContent content, bool read_only) {
    if (content == NdefContent::blank) {
        return;
    }
    const Bytes cc{0xE1, 0x10, cc_size(kind_),
                   static_cast<std::uint8_t>(read_only ? 0x0F : 0x00)};
    std::copy(cc.begin(), cc.end(), memory_.begin() + 12);
    const Bytes tlvs = ndef_tlvs(content);
    std::copy(tlvs.begin(), tlvs.end(), memory_.begin() + 16);
    if (read_only) {
        memory_[10] = memory_[11] = 0xFF;
        if (is_ntag()) {
            std::fill_n(memory_.begin() + static_cast<std::ptrdiff_t>(
                                              4 * (config_page() - 1)),
                        3, std::uint8_t{0xFF});
        }
    }
}

bool NtagCard::load_dump(const Bytes &dump) {
    if (dump.size() != memory_.size()) {
        return false;
    }
    // PWD and PACK read as zeros, so a dump does not hold them: the card
    // keeps its own.
    const std::size_t secret = is_ntag() ? 4 * (config_page() + 2) : 0;
    Bytes kept(memory_.begin() + static_cast<std::ptrdiff_t>(secret),
               memory_.begin() + static_cast<std::ptrdiff_t>(secret + 8));
    memory_ = dump;
    if (is_ntag()) {
        std::copy(kept.begin(), kept.end(),
                  memory_.begin() + static_cast<std::ptrdiff_t>(secret));
    }
    power_off();
    return true;
}

// Static lock bits for pages 3-15 (L-CC, L4-L7 in byte 2, L8-L15 in byte 3
// of page 2); dynamic lock bits from page 16 to the lock page; CFGLCK for
// the two configuration pages.
bool NtagCard::locked(std::size_t page) const {
    if (page >= 3 && page < 8) {
        return (memory_[10] >> page) & 1;
    }
    if (page >= 8 && page < 16) {
        return (memory_[11] >> (page - 8)) & 1;
    }
    if (!is_ntag()) {
        return false;
    }
    const std::size_t lock_page = config_page() - 1;
    if (page >= 16 && page < lock_page) {
        const std::size_t bit = (page - 16) / pages_per_lock_bit(kind_);
        return (memory_[4 * lock_page + bit / 8] >> (bit % 8)) & 1;
    }
    if (page == config_page() || page == config_page() + 1) {
        return (access() & access_cfglck) != 0;
    }
    return false;
}

Bytes NtagCard::page(std::size_t number) const {
    return to_bytes(std::span(memory_).subspan(4 * number, 4));
}

void NtagCard::power_off() {
    active_ = false;
    authenticated_ = false;
    counted_ = false;
}

std::uint8_t NtagCard::auth0() const {
    return is_ntag() ? memory_[4 * config_page() + 3] : 0xFF;
}

std::uint8_t NtagCard::access() const {
    return is_ntag() ? memory_[4 * (config_page() + 1)] : 0x00;
}

Reply NtagCard::handle(const Request &r) {
    const Bytes &p = r.payload;
    if (r.code == 0x33) {
        if (!p.empty()) {
            return fail(status::bad_param);
        }
        power_off();
        active_ = true;
        Bytes uid(memory_.begin(), memory_.begin() + 3);
        uid.insert(uid.end(), memory_.begin() + 4, memory_.begin() + 8);
        return ok(std::move(uid));
    }
    if (!active_) {
        return fail(status::no_card);
    }
    switch (r.code) {
    case 0x35:
        return write(p);
    case 0x86:
        // NTAG21x and Ultralight have a single sector.
        if (p.size() != 1 || p[0] != 0) {
            return fail(status::bad_param);
        }
        return ok();
    case 0x88:
        // The plain Ultralight has no FAST_READ; the reader answers it
        // anyway, since the catalogue has no other way to read its pages.
        return fast_read(p);
    default:
        break;
    }
    if (!is_ntag()) {
        return fail(status::card_error);
    }
    switch (r.code) {
    case 0x87:
        return ok(
            {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, version_size(kind_), 0x03});
    case 0x89:
        if ((access() & access_nfc_cnt_en) == 0) {
            return fail(status::card_error);
        }
        return ok({static_cast<std::uint8_t>(counter_),
                   static_cast<std::uint8_t>(counter_ >> 8),
                   static_cast<std::uint8_t>(counter_ >> 16)});
    case 0x8A:
        return password_auth(p);
    case 0x8B: {
        // Not an NXP signature: 32 bytes derived from the UID, stable per
        // card, so a program can read and compare them.
        Bytes sig(32);
        for (std::size_t i = 0; i < sig.size(); ++i) {
            sig[i] =
                static_cast<std::uint8_t>(memory_[i % 8] ^ (0x5A + 13 * i));
        }
        return ok(std::move(sig));
    }
    default:
        return fail(status::unknown_command);
    }
}

Reply NtagCard::write(const Bytes &p) {
    if (p.size() != 5 || p[0] >= page_count()) {
        return fail(status::bad_param);
    }
    const std::size_t page = p[0];
    if (page < 2) {
        return fail(status::denied);
    }
    if ((page >= auth0() && !authenticated_) || locked(page)) {
        return fail(status::denied);
    }
    auto at = memory_.begin() + static_cast<std::ptrdiff_t>(4 * page);
    if (page == 2) {
        // Only the two lock bytes are writable, and only one way.
        at[2] |= p[3];
        at[3] |= p[4];
    } else if (page == 3) {
        // The capability container / OTP page: bits can only be set.
        for (std::size_t i = 0; i < 4; ++i) {
            at[static_cast<std::ptrdiff_t>(i)] |= p[1 + i];
        }
    } else if (is_ntag() && page == config_page() - 1) {
        // The dynamic lock bytes too; the fourth byte is reserved.
        for (std::size_t i = 0; i < 3; ++i) {
            at[static_cast<std::ptrdiff_t>(i)] |= p[1 + i];
        }
    } else {
        std::copy(p.begin() + 1, p.end(), at);
    }
    return ok();
}

Reply NtagCard::fast_read(const Bytes &p) {
    if (p.size() != 2 || p[0] > p[1] || p[1] >= page_count() ||
        4 * (std::size_t{p[1]} - p[0] + 1) > 249) {
        return fail(status::bad_param);
    }
    if ((access() & access_prot) != 0 && p[1] >= auth0() && !authenticated_) {
        return fail(status::denied);
    }
    Bytes data(memory_.begin() + 4 * p[0], memory_.begin() + 4 * (p[1] + 1));
    if (is_ntag()) {
        // PWD and PACK always read back as zeros.
        const std::size_t hidden = config_page() + 2;
        for (std::size_t page = hidden; page <= hidden + 1; ++page) {
            if (page >= p[0] && page <= p[1]) {
                std::fill_n(data.begin() +
                                static_cast<std::ptrdiff_t>(4 * (page - p[0])),
                            4, std::uint8_t{0});
            }
        }
    }
    // The first read after activation counts once.
    if (!counted_ && (access() & access_nfc_cnt_en) != 0 &&
        counter_ < 0xFFFFFF) {
        ++counter_;
    }
    counted_ = true;
    return ok(std::move(data));
}

Reply NtagCard::password_auth(const Bytes &p) {
    if (p.size() != 4) {
        return fail(status::bad_param);
    }
    const auto pwd =
        memory_.begin() + static_cast<std::ptrdiff_t>(4 * (config_page() + 2));
    if (!std::equal(p.begin(), p.end(), pwd)) {
        // The card answers a wrong password with a NAK and drops back to
        // idle; it has to be selected again.
        power_off();
        return fail(status::auth_failed);
    }
    authenticated_ = true;
    return ok(Bytes(pwd + 4, pwd + 6));
}

} // namespace corvex::sim
