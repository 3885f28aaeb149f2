// cpu.cpp - activation, APDU exchange and deactivation of the virtual
// contactless CPU cards.
#include "cpu.hpp"

#include "status.hpp"

#include <algorithm>

namespace corvex::sim {

namespace {
constexpr std::uint8_t reqa = 0x26;
constexpr std::uint8_t wupa = 0x52;
constexpr std::uint8_t wupb_bit = 0x08;
// A single-size UID, and SAK 20: ISO 14443-4 follows.
const Bytes atqa = {0x04, 0x00};
constexpr std::uint8_t sak = 0x20;
} // namespace

TypeACpuCard::TypeACpuCard(std::array<std::uint8_t, 4> uid,
                           std::vector<Bytes> applications,
                           std::optional<NdefApplication> ndef)
    : uid_(uid), os_(std::move(applications), std::move(ndef)) {}

// TL, T0 (TA, TB, TC follow; FSCI 8), TA (same bit rate both ways), TB
// (FWI 7, SFGI 0), TC (CID supported), then the historical bytes.
Bytes TypeACpuCard::ats() {
    return {0x0C, 0x78, 0x80, 0x70, 0x02, 'C', 'O', 'R', 'V', 'E', 'X', 0x01};
}

// The reader's request: idle cards answer REQA and WUPA, halted ones WUPA.
Reply TypeACpuCard::request(const Bytes &p) {
    if (p.size() != 1 || (p[0] != reqa && p[0] != wupa)) {
        return fail(status::bad_param);
    }
    if (state_ == State::halt && p[0] != wupa) {
        return fail(status::no_card);
    }
    state_ = State::ready;
    return ok(atqa);
}

Reply TypeACpuCard::handle(const Request &r) {
    const Bytes &p = r.payload;
    switch (r.code) {
    case 0x46:
        return request(p);
    case 0x47:
        if (state_ != State::ready) {
            return fail(status::no_card);
        }
        return ok(Bytes(uid_.begin(), uid_.end()));
    case 0x48:
        if (state_ != State::ready && state_ != State::selected) {
            return fail(status::no_card);
        }
        if (!std::equal(uid_.begin(), uid_.end(), p.begin(), p.end())) {
            state_ = State::idle;
            return fail(status::no_card);
        }
        state_ = State::selected;
        return ok({sak});
    case 0x53:
        if (p.size() != 1 || (p[0] != reqa && p[0] != wupa)) {
            return fail(status::bad_param);
        }
        if (state_ == State::halt && p[0] != wupa) {
            return fail(status::no_card);
        }
        state_ = State::active;
        os_.reset();
        return ok(ats());
    case 0x54:
        if (state_ != State::active) {
            return fail(status::no_card);
        }
        if (p.empty()) {
            return fail(status::bad_param);
        }
        return ok(os_.respond(p));
    case 0x6B:
        if (state_ != State::active) {
            return fail(status::no_card);
        }
        state_ = State::halt;
        return ok();
    case 0x29:
        if (!active()) {
            return fail(status::no_card);
        }
        state_ = State::halt;
        return ok();
    default:
        return fail(status::unknown_command);
    }
}

TypeBCpuCard::TypeBCpuCard(std::array<std::uint8_t, 4> pupi,
                           std::vector<Bytes> applications)
    : pupi_(pupi), os_(std::move(applications)) {}

// 0x50, PUPI, application data, protocol info: 106 kbit/s only, frames up
// to 256 bytes and ISO 14443-4, FWI 7, CID supported.
Bytes TypeBCpuCard::atqb() const {
    return Bytes{0x50, pupi_[0], pupi_[1], pupi_[2], pupi_[3], 0x00,
                 0x00, 0x00,     0x00,     0x00,     0x81,     0x71};
}

bool TypeBCpuCard::addressed(const Bytes &p) const {
    return p.size() >= 4 && std::equal(pupi_.begin(), pupi_.end(), p.begin());
}

Reply TypeBCpuCard::handle(const Request &r) {
    const Bytes &p = r.payload;
    switch (r.code) {
    case 0x3B:
        // The reader follows the ATQB with its own ATTRIB, so the card is
        // ready for APDUs at once.
        if (p.size() != 1) {
            return fail(status::bad_param);
        }
        if (state_ == State::halt && (p[0] & wupb_bit) == 0) {
            return fail(status::no_card);
        }
        state_ = State::active;
        return ok(atqb());
    case 0x55:
        if (p.size() != 5) {
            return fail(status::bad_param);
        }
        if (state_ != State::active || !addressed(p)) {
            return fail(status::no_card);
        }
        return ok();
    case 0x3D:
        if (p.size() != 4) {
            return fail(status::bad_param);
        }
        if (state_ != State::active || !addressed(p)) {
            return fail(status::no_card);
        }
        state_ = State::halt;
        return ok();
    case 0x54:
    case 0x3C: {
        if (state_ != State::active) {
            return fail(status::no_card);
        }
        // 0x3C carries one leading byte ahead of the APDU.
        const std::size_t skip = r.code == 0x3C ? 1 : 0;
        if (p.size() <= skip) {
            return fail(status::bad_param);
        }
        return ok(os_.respond(std::span(p).subspan(skip)));
    }
    case 0x6B:
        if (state_ != State::active) {
            return fail(status::no_card);
        }
        state_ = State::halt;
        return ok();
    default:
        return fail(status::unknown_command);
    }
}

} // namespace corvex::sim
