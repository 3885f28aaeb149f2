// classic.cpp - MIFARE Classic behaviour of the simulated reader: activation,
// the three ways to authenticate a sector, block and sector access, and the
// value-block commands with the reader's transfer after increment/decrement.
#include "classic.hpp"

#include "status.hpp"

#include <algorithm>

namespace corvex::sim {

namespace {

constexpr std::uint8_t auth_key_a = 0x60;
constexpr std::uint8_t auth_key_b = 0x61;
constexpr std::uint8_t reqa = 0x26;
constexpr std::uint8_t wupa = 0x52;

// Transport access conditions: data blocks open to key A or B, key A
// writes the trailer; the fourth byte is the general-purpose byte.
constexpr std::array<std::uint8_t, 4> transport_access = {0xFF, 0x07, 0x80,
                                                          0x69};

std::int32_t load_le(const std::uint8_t *p) {
    std::uint32_t v = static_cast<std::uint32_t>(p[0]) |
                      static_cast<std::uint32_t>(p[1]) << 8 |
                      static_cast<std::uint32_t>(p[2]) << 16 |
                      static_cast<std::uint32_t>(p[3]) << 24;
    return static_cast<std::int32_t>(v);
}

void store_le(std::uint8_t *p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint8_t low(std::size_t n) {
    return static_cast<std::uint8_t>(n);
}

// The access conditions C1 C2 C3 of group `g` (0-2 data, 3 the trailer)
// from the trailer's bytes 6-8, as a number C1C2C3; nothing when the bytes
// do not hold each bit and its complement.
std::optional<unsigned> condition_of(std::span<const std::uint8_t, 16> t,
                                     std::size_t g) {
    const unsigned c1 = (t[7] >> (4 + g)) & 1;
    const unsigned c2 = (t[8] >> g) & 1;
    const unsigned c3 = (t[8] >> (4 + g)) & 1;
    const unsigned n1 = (t[6] >> g) & 1;
    const unsigned n2 = (t[6] >> (4 + g)) & 1;
    const unsigned n3 = (t[7] >> g) & 1;
    if (c1 == n1 || c2 == n2 || c3 == n3) {
        return std::nullopt;
    }
    return (c1 << 2) | (c2 << 1) | c3;
}

// What tells the kinds apart: memory, sectors, and the SAK and ATQA the
// card answers with.
struct KindShape {
    std::size_t bytes;
    std::size_t sectors;
    std::uint8_t sak;
    std::uint8_t atqa; // first byte; the second is 00
};

KindShape shape_of(ClassicKind kind) {
    switch (kind) {
    case ClassicKind::k4:
        return {4096, 40, 0x18, 0x02};
    case ClassicKind::mini:
        return {320, 5, 0x09, 0x04};
    case ClassicKind::k1:
        break;
    }
    return {1024, 16, 0x08, 0x04};
}

} // namespace

Reply ClassicKeyStore::download_bank(const Bytes &payload) {
    if (payload.size() != 97 ||
        (payload[0] != auth_key_a && payload[0] != auth_key_b)) {
        return fail(status::bad_param);
    }
    auto &bank = payload[0] == auth_key_a ? bank_a : bank_b;
    for (std::size_t i = 0; i < bank.size(); ++i) {
        std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(1 + 6 * i), 6,
                    bank[i].begin());
    }
    return ok();
}

Reply ClassicKeyStore::download_pair(const Bytes &payload) {
    if (payload.size() != 13) {
        return fail(status::bad_param);
    }
    std::copy_n(payload.begin() + 1, 6, pair_a.begin());
    std::copy_n(payload.begin() + 7, 6, pair_b.begin());
    return ok();
}

ClassicCard::ClassicCard(ClassicKind kind, std::array<std::uint8_t, 4> uid,
                         const ClassicKey &key_a, const ClassicKey &key_b)
    : kind_(kind), memory_(shape_of(kind).bytes, 0) {
    // Manufacturer block: UID, BCC, SAK, ATQA as the card sends it, then
    // manufacturer data.
    auto b0 = block_ref(0);
    std::copy(uid.begin(), uid.end(), b0.begin());
    b0[4] = static_cast<std::uint8_t>(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]);
    b0[5] = shape_of(kind).sak;
    b0[6] = shape_of(kind).atqa;
    b0[7] = 0x00;
    for (std::size_t i = 8; i < 16; ++i) {
        b0[i] = static_cast<std::uint8_t>(0x62 + (i - 8));
    }
    for (std::size_t s = 0; s < sector_count(); ++s) {
        auto t = block_ref(trailer_of(s));
        std::copy(key_a.begin(), key_a.end(), t.begin());
        std::copy(transport_access.begin(), transport_access.end(),
                  t.begin() + 6);
        std::copy(key_b.begin(), key_b.end(), t.begin() + 10);
    }
}

std::array<std::uint8_t, 4> ClassicCard::uid() const {
    return {memory_[0], memory_[1], memory_[2], memory_[3]};
}

std::size_t ClassicCard::sector_count() const {
    return shape_of(kind_).sectors;
}

// 4K: 32 sectors of 4 blocks, then 8 sectors of 16 blocks.
std::size_t ClassicCard::sector_of(std::size_t block) const {
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}

std::size_t ClassicCard::first_block(std::size_t sector) const {
    return sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
}

std::size_t ClassicCard::trailer_of(std::size_t sector) const {
    return first_block(sector) + (sector < 32 ? 3 : 15);
}

bool ClassicCard::is_trailer(std::size_t block) const {
    return trailer_of(sector_of(block)) == block;
}

std::span<const std::uint8_t, 16> ClassicCard::block(std::size_t number) const {
    return std::span<const std::uint8_t, 16>(memory_.data() + 16 * number, 16);
}

std::span<std::uint8_t, 16> ClassicCard::block_ref(std::size_t number) {
    return std::span<std::uint8_t, 16>(memory_.data() + 16 * number, 16);
}

namespace {

// The public keys A of the MAD sectors and of the NDEF sectors, and the
// access bytes and general purpose byte of each (MAD: data written with key
// B only; NDEF: read and written with either key, or read-only).
constexpr ClassicKey mad_key = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
constexpr ClassicKey ndef_key = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};
constexpr std::array<std::uint8_t, 3> mad_access = {0x78, 0x77, 0x88};
constexpr std::array<std::uint8_t, 3> ndef_access = {0x7F, 0x07, 0x88};
constexpr std::array<std::uint8_t, 3> ndef_read_only = {0x07, 0x8F, 0x0F};
constexpr std::uint8_t ndef_gpb = 0x40;
constexpr std::uint8_t ndef_gpb_read_only = 0x43;
// The NFC Forum's application in the directory, as it is stored.
constexpr std::array<std::uint8_t, 2> ndef_application = {0x03, 0xE1};

// CRC-8 of the directory: x^8 + x^4 + x^3 + x^2 + 1, preset C7, over the
// info byte and the application entries.
std::uint8_t mad_crc(const Bytes &bytes) {
    std::uint8_t crc = 0xC7;
    for (std::uint8_t b : bytes) {
        crc ^= b;
        for (int i = 0; i < 8; ++i) {
            crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x1D
                                                         : crc << 1);
        }
    }
    return crc;
}

// A directory of `entries` NDEF sectors: CRC, info byte, entries.
Bytes directory(std::size_t entries, std::uint8_t info) {
    Bytes body{info};
    for (std::size_t i = 0; i < entries; ++i) {
        body.insert(body.end(), ndef_application.begin(),
                    ndef_application.end());
    }
    body.insert(body.begin(), mad_crc(body));
    return body;
}

} // namespace

void ClassicCard::lay_out_ndef(NdefContent content, bool read_only) {
    auto set_trailer = [&](std::size_t sector, const ClassicKey &key,
                           const std::array<std::uint8_t, 3> &access,
                           std::uint8_t gpb) {
        auto t = block_ref(trailer_of(sector));
        std::copy(key.begin(), key.end(), t.begin());
        std::copy(access.begin(), access.end(), t.begin() + 6);
        t[9] = gpb;
    };
    const bool four_k = kind_ == ClassicKind::k4;
    // Info byte 01: sector 1 holds the card publisher's information.
    const Bytes mad1 = directory(15, 0x01);
    std::copy(mad1.begin(), mad1.end(), memory_.begin() + 16);
    // General purpose byte: a MAD there (DA), several applications (MA),
    // MAD version 1 or 2.
    set_trailer(0, mad_key, mad_access, four_k ? 0xC2 : 0xC1);
    if (four_k) {
        const Bytes mad2 = directory(23, 0x00);
        std::copy(mad2.begin(), mad2.end(),
                  memory_.begin() +
                      static_cast<std::ptrdiff_t>(16 * first_block(16)));
        set_trailer(16, mad_key, mad_access, 0xC2);
    }
    for (std::size_t s = 1; s < sector_count(); ++s) {
        if (s != 16 || !four_k) {
            set_trailer(s, ndef_key, read_only ? ndef_read_only : ndef_access,
                        read_only ? ndef_gpb_read_only : ndef_gpb);
        }
    }
    const Bytes tlvs = ndef_tlvs(content);
    std::copy(tlvs.begin(), tlvs.end(),
              memory_.begin() +
                  static_cast<std::ptrdiff_t>(16 * first_block(1)));
}

bool ClassicCard::load_dump(const Bytes &dump) {
    if (dump.size() != memory_.size()) {
        return false;
    }
    memory_ = dump;
    power_off();
    return true;
}

void ClassicCard::power_off() {
    state_ = State::idle;
    auth_sector_.reset();
    transfer_buffer_.reset();
}

// Value block: value, ~value, value, then addr, ~addr, addr, ~addr.
std::optional<std::int32_t> ClassicCard::value_of(std::size_t number) const {
    auto b = block(number);
    const std::int32_t v = load_le(&b[0]);
    if (load_le(&b[4]) != ~v || load_le(&b[8]) != v) {
        return std::nullopt;
    }
    if (b[12] != b[14] || b[13] != b[15] ||
        b[12] != static_cast<std::uint8_t>(~b[13])) {
        return std::nullopt;
    }
    return v;
}

void ClassicCard::write_value(std::size_t number, std::int32_t value) {
    auto b = block_ref(number);
    const auto v = static_cast<std::uint32_t>(value);
    store_le(&b[0], v);
    store_le(&b[4], ~v);
    store_le(&b[8], v);
    const std::uint8_t addr = low(number);
    b[12] = addr;
    b[13] = static_cast<std::uint8_t>(~addr);
    b[14] = addr;
    b[15] = static_cast<std::uint8_t>(~addr);
}

Reply ClassicCard::handle(const Request &r, const ClassicKeyStore &keys) {
    // A halted or idle card stays silent to everything but a request.
    if (r.code != 0x46 && state_ != State::active &&
        !(state_ == State::ready && (r.code == 0x47 || r.code == 0x48))) {
        return fail(status::no_card);
    }
    switch (r.code) {
    case 0x46:
        return request(r.payload);
    case 0x47:
        return anticoll(r.payload);
    case 0x48:
        return select(r.payload);
    case 0x29:
        return halt(r.payload);
    case 0x4A:
        return auth_with_key(r.payload);
    case 0x49:
        return auth_from_store(r.payload, keys, true);
    case 0x84:
        return auth_from_store(r.payload, keys, false);
    case 0x4B:
        return read_block(r.payload);
    case 0x22:
        return read_sector(r.payload);
    case 0x4C:
        return write(r.payload);
    case 0x4D:
        return init_value(r.payload);
    case 0x4E:
        return read_value(r.payload);
    case 0x4F:
        return change_value(r.payload, false);
    case 0x50:
        return change_value(r.payload, true);
    case 0x51:
        return restore(r.payload);
    case 0x52:
        return transfer(r.payload);
    default:
        return fail(status::unknown_command);
    }
}

Reply ClassicCard::request(const Bytes &p) {
    if (p.size() != 1 || (p[0] != reqa && p[0] != wupa)) {
        return fail(status::bad_param);
    }
    if (state_ == State::halt && p[0] != wupa) {
        return fail(status::no_card);
    }
    power_off();
    state_ = State::ready;
    return ok({block(0)[6], block(0)[7]});
}

Reply ClassicCard::anticoll(const Bytes &p) {
    if (p.size() != 1) {
        return fail(status::bad_param);
    }
    return ok(to_bytes(uid()));
}

Reply ClassicCard::select(const Bytes &p) {
    const auto u = uid();
    if (p.size() != 4 || !std::equal(u.begin(), u.end(), p.begin())) {
        return fail(status::no_card);
    }
    power_off();
    state_ = State::active;
    return ok({block(0)[5]});
}

Reply ClassicCard::halt(const Bytes &) {
    power_off();
    state_ = State::halt;
    return ok();
}

// Data blocks by their access conditions (000 anyone authenticated; 100
// and 110 writes with key B; 011 both with key B only; 010, 001 and 101
// never written; 111 neither read nor written). Access bits that are not
// consistent are not held against anyone here.
bool ClassicCard::may(std::size_t number, bool write) const {
    const std::size_t sector = sector_of(number);
    const std::size_t in_sector = number - first_block(sector);
    const std::size_t group =
        is_trailer(number) ? 3 : (sector < 32 ? in_sector : in_sector / 5);
    const auto c = condition_of(block(trailer_of(sector)), group);
    if (!c) {
        return true;
    }
    if (group == 3) {
        // A trailer write needs the right to write the access bits.
        return write ? (*c == 1 && !auth_key_b_) ||
                           ((*c == 3 || *c == 5) && auth_key_b_)
                     : true;
    }
    if (write) {
        return *c == 0 || ((*c == 4 || *c == 6 || *c == 3) && auth_key_b_);
    }
    return *c != 7 && !((*c == 3 || *c == 5) && !auth_key_b_);
}

Reply ClassicCard::authenticate(std::uint8_t mode, std::uint8_t number,
                                const ClassicKey &key) {
    if ((mode != auth_key_a && mode != auth_key_b) || number >= block_count()) {
        return fail(status::bad_param);
    }
    const std::size_t sector = sector_of(number);
    auto trailer = block(trailer_of(sector));
    const std::ptrdiff_t offset = mode == auth_key_a ? 0 : 10;
    if (!std::equal(key.begin(), key.end(), trailer.begin() + offset)) {
        // A failed authentication leaves the card idle, as on a real card:
        // it has to be activated again.
        power_off();
        return fail(status::auth_failed);
    }
    auth_sector_ = sector;
    auth_key_b_ = mode == auth_key_b;
    transfer_buffer_.reset();
    return ok();
}

Reply ClassicCard::auth_with_key(const Bytes &p) {
    if (p.size() != 8) {
        return fail(status::bad_param);
    }
    ClassicKey key;
    std::copy_n(p.begin() + 2, 6, key.begin());
    return authenticate(p[0], p[1], key);
}

Reply ClassicCard::auth_from_store(const Bytes &p, const ClassicKeyStore &keys,
                                   bool bank) {
    if (p.size() != 2 || (p[0] != auth_key_a && p[0] != auth_key_b) ||
        p[1] >= block_count()) {
        return fail(status::bad_param);
    }
    const bool a = p[0] == auth_key_a;
    if (bank) {
        // The bank holds sectors 0 to 15; the large 4K sectors reuse them.
        const std::size_t slot = sector_of(p[1]) % 16;
        return authenticate(p[0], p[1],
                            a ? keys.bank_a[slot] : keys.bank_b[slot]);
    }
    return authenticate(p[0], p[1], a ? keys.pair_a : keys.pair_b);
}

std::optional<Reply> ClassicCard::refuse_access(const Bytes &p,
                                                std::size_t size) const {
    if (p.size() != size || p[0] >= block_count()) {
        return fail(status::bad_param);
    }
    if (auth_sector_ != sector_of(p[0])) {
        return fail(status::denied);
    }
    return std::nullopt;
}

std::optional<Reply> ClassicCard::refuse_value(const Bytes &p,
                                               std::size_t size) const {
    if (auto refused = refuse_access(p, size)) {
        return refused;
    }
    if (!value_of(p[0])) {
        return fail(status::card_error);
    }
    return std::nullopt;
}

Reply ClassicCard::read_block(const Bytes &p) {
    if (auto refused = refuse_access(p, 1)) {
        return *refused;
    }
    if (!may(p[0], false)) {
        return fail(status::denied);
    }
    Bytes data = to_bytes(block(p[0]));
    if (is_trailer(p[0])) {
        // Key A never reads back.
        std::fill_n(data.begin(), 6, std::uint8_t{0});
    }
    return ok(std::move(data));
}

// A sector read or write covers the sector's first three blocks: the three
// data blocks of a small sector (the manufacturer block among them in
// sector 0), the first three of the sixteen in a large 4K sector.
Reply ClassicCard::read_sector(const Bytes &p) {
    if (p.size() != 1 || p[0] >= sector_count()) {
        return fail(status::bad_param);
    }
    const std::size_t first = first_block(p[0]);
    if (auth_sector_ != p[0] || !may(first, false) || !may(first + 1, false) ||
        !may(first + 2, false)) {
        return fail(status::denied);
    }
    return ok(to_bytes(std::span(memory_).subspan(16 * first, 16 * 3)));
}

Reply ClassicCard::write(const Bytes &p) {
    if (p.size() == 17) {
        if (auto refused = refuse_access(p, 17)) {
            return *refused;
        }
        if (p[0] == 0 || !may(p[0], true)) {
            return fail(status::denied);
        }
        auto b = block_ref(p[0]);
        std::copy(p.begin() + 1, p.end(), b.begin());
        return ok();
    }
    if (p.size() == 49) {
        if (p[0] >= sector_count()) {
            return fail(status::bad_param);
        }
        const std::size_t first = first_block(p[0]);
        if (auth_sector_ != p[0] || p[0] == 0 || !may(first, true) ||
            !may(first + 1, true) || !may(first + 2, true)) {
            return fail(status::denied);
        }
        std::copy(p.begin() + 1, p.end(),
                  memory_.begin() + static_cast<std::ptrdiff_t>(16 * first));
        return ok();
    }
    return fail(status::bad_param);
}

Reply ClassicCard::init_value(const Bytes &p) {
    if (auto refused = refuse_access(p, 5)) {
        return *refused;
    }
    if (p[0] == 0 || is_trailer(p[0])) {
        return fail(status::denied);
    }
    write_value(p[0], load_le(&p[1]));
    return ok();
}

Reply ClassicCard::read_value(const Bytes &p) {
    if (auto refused = refuse_value(p, 1)) {
        return *refused;
    }
    return ok(to_bytes(block(p[0]).first<4>()));
}

// Increment and decrement put their result into the transfer buffer and the
// reader transfers it straight back into the same block.
Reply ClassicCard::change_value(const Bytes &p, bool increment) {
    if (auto refused = refuse_value(p, 5)) {
        return *refused;
    }
    const std::int64_t v = *value_of(p[0]);
    const std::int64_t delta = load_le(&p[1]);
    const std::int64_t result = increment ? v + delta : v - delta;
    if (result > INT32_MAX || result < INT32_MIN) {
        return fail(status::card_error);
    }
    transfer_buffer_ = static_cast<std::int32_t>(result);
    write_value(p[0], *transfer_buffer_);
    return ok();
}

Reply ClassicCard::restore(const Bytes &p) {
    if (auto refused = refuse_value(p, 1)) {
        return *refused;
    }
    transfer_buffer_ = *value_of(p[0]);
    return ok();
}

Reply ClassicCard::transfer(const Bytes &p) {
    if (auto refused = refuse_access(p, 1)) {
        return *refused;
    }
    if (p[0] == 0 || is_trailer(p[0])) {
        return fail(status::denied);
    }
    if (!transfer_buffer_) {
        return fail(status::card_error);
    }
    write_value(p[0], *transfer_buffer_);
    return ok();
}

} // namespace corvex::sim
