// families.cpp - waking and identifying each card family through libcorvex.
// Each wake-up first addresses cards that are asleep too (WUPA, WUPB), since
// the slot puts every card it has looked at back to sleep.
#include "families.hpp"

#include "corvex.h"

#include <algorithm>
#include <span>

namespace corvex::pcsc {

namespace {

using Reply = std::array<unsigned char, CORVEX_MAX_REPLY_DATA>;

constexpr unsigned char wupa = 0x52;
constexpr unsigned char wupb = 0x08;
constexpr unsigned char classic_1k_sak = 0x08;
constexpr unsigned char classic_1k_infineon_sak = 0x88;
constexpr unsigned char classic_4k_sak = 0x18;
constexpr unsigned char classic_mini_sak = 0x09;

// An answer from a card that is not of the family asked for.
constexpr Outcome not_ours{Outcome::refused, reader_status::no_card};

std::span<const std::uint8_t> first(const Reply &r, std::size_t n) {
    return {r.data(), n};
}

Outcome wake_classic(int icdev, FoundCard &found) {
    Reply atqa{};
    Outcome o = outcome_of(icdev, rfRequest(icdev, wupa, atqa.data()));
    if (!o.ok()) {
        return o;
    }
    Reply uid{};
    unsigned char uid_size = 0;
    // The library sends the reader's anticollision byte whatever `btn` is.
    o = outcome_of(icdev, rfAnticoll(icdev, 0, uid.data(), &uid_size));
    if (!o.ok()) {
        return o;
    }
    Reply sak{};
    o = outcome_of(icdev, rfSelect(icdev, uid.data(), uid_size, sak.data()));
    if (!o.ok()) {
        return o;
    }
    switch (sak[0]) {
    case classic_1k_sak:
    case classic_1k_infineon_sak:
        found.kind = CardKind::classic_1k;
        break;
    case classic_4k_sak:
        found.kind = CardKind::classic_4k;
        break;
    case classic_mini_sak:
        found.kind = CardKind::classic_mini;
        break;
    default:
        // Another Type A card, now selected: the field goes off and on so
        // that the families after this one find it idle, whichever wake-up
        // their commands use.
        rfAntennaSta(icdev, 0);
        rfAntennaSta(icdev, 1);
        return not_ours;
    }
    found.uid.assign(first(uid, uid_size));
    return o;
}

// ATS: TL, T0, then TA1, TB1, TC1 as T0's bits 5 to 7 say, then the
// historical bytes up to TL.
void take_ats(std::span<const std::uint8_t> ats, FoundCard &found) {
    const std::size_t tl =
        ats.empty() ? 0 : std::min<std::size_t>(ats[0], ats.size());
    std::size_t at = 2;
    if (tl >= 2) {
        const std::uint8_t t0 = ats[1];
        at += ((t0 >> 4) & 1U) + ((t0 >> 5) & 1U) + ((t0 >> 6) & 1U);
    }
    found.historical.assign(at < tl ? ats.subspan(at, tl - at)
                                    : std::span<const std::uint8_t>{});
}

Outcome wake_typea_4(int icdev, FoundCard &found) {
    Reply ats{};
    unsigned char size = 0;
    const Outcome o =
        outcome_of(icdev, rfTypeARst(icdev, wupa, ats.data(), &size));
    if (o.ok()) {
        found.kind = CardKind::iso14443a_4;
        take_ats(first(ats, size), found);
    }
    return o;
}

Outcome wake_ultralight(int icdev, FoundCard &found) {
    Reply uid{};
    unsigned char size = 0;
    const Outcome o = outcome_of(icdev, rfULSelect(icdev, uid.data(), &size));
    if (o.ok()) {
        found.kind = CardKind::ultralight;
        found.uid.assign(first(uid, size));
    }
    return o;
}

// ATQB: 50, PUPI (4), application data (4), protocol info (3). The ATR's
// historical bytes are the application data, the protocol info and the
// MBLI byte of the ATTRIB answer, which the reader does not pass on: 0.
Outcome wake_typeb_4(int icdev, FoundCard &found) {
    Reply atqb{};
    unsigned char size = 0;
    const Outcome o =
        outcome_of(icdev, rfAtqb(icdev, wupb, atqb.data(), &size));
    if (!o.ok()) {
        return o;
    }
    if (size < 12 || atqb[0] != 0x50) {
        return not_ours;
    }
    found.kind = CardKind::iso14443b_4;
    found.uid.assign(std::span(atqb).subspan(1, 4));
    std::array<std::uint8_t, 8> historical{};
    std::copy_n(atqb.begin() + 5, 7, historical.begin());
    found.historical.assign(historical);
    return o;
}

Outcome wake_sri(int icdev, FoundCard &found) {
    unsigned char chip_id = 0;
    Outcome o = outcome_of(icdev, rfStSelect(icdev, &chip_id));
    if (!o.ok()) {
        return o;
    }
    Reply uid{};
    unsigned char size = 0;
    o = outcome_of(icdev, rfSrix4kGetUid(icdev, uid.data(), &size));
    if (!o.ok()) {
        return o;
    }
    found.uid.assign(first(uid, size));
    // Only the SRIX4K has blocks past 15.
    Reply block{};
    unsigned char block_size = 0;
    const Outcome probe = outcome_of(
        icdev, rfSrix4kReadBlock(icdev, 16, block.data(), &block_size));
    if (probe.kind == Outcome::link) {
        return probe;
    }
    found.kind = probe.ok() ? CardKind::srix4k : CardKind::sri512;
    return o;
}

// Inventory answer: the response flags byte, then the UID least significant
// byte first (E0 last). NXP's ICODE SLI: manufacturer 04, type 01.
Outcome wake_vicinity(int icdev, FoundCard &found) {
    Reply answer{};
    unsigned char size = 0;
    const Outcome o =
        outcome_of(icdev, ISO15693Inventory(icdev, answer.data(), &size));
    if (!o.ok()) {
        return o;
    }
    if (size < 9) {
        return not_ours;
    }
    found.uid.assign(std::span(answer).subspan(1, 8));
    const auto &u = found.uid.bytes;
    found.kind = u[7] == 0xE0 && u[6] == 0x04 && u[5] == 0x01
                     ? CardKind::icode_sli
                     : CardKind::iso15693;
    return o;
}

Outcome wake_felica(int icdev, FoundCard &found) {
    Reply idm{};
    unsigned char size = 0;
    const Outcome o =
        outcome_of(icdev, rfFelicaGetUid(icdev, idm.data(), &size));
    if (o.ok()) {
        found.kind = CardKind::felica;
        found.uid.assign(first(idm, size));
    }
    return o;
}

Outcome wake_name_card(int icdev, FoundCard &found) {
    Reply uid{};
    unsigned char size = 0;
    const Outcome o =
        outcome_of(icdev, rfGetNameCardUid(icdev, 0x00, uid.data(), &size));
    if (o.ok()) {
        found.kind = CardKind::name_card;
        found.uid.assign(first(uid, size));
    }
    return o;
}

void halt_type_a(int icdev, const FoundCard &) {
    rfHalt(icdev);
}
void deselect(int icdev, const FoundCard &) {
    rfClDeselect(icdev);
}
void halt_type_b(int icdev, const FoundCard &found) {
    rfHltb(icdev, found.uid.bytes.data());
}
// Ultralight, SRI (whose completion would silence it until the field
// drops), ISO 15693 and the UID-only cards keep no session to end.
void stay(int, const FoundCard &) {}

} // namespace

const std::array<Family, 8> families = {{
    {"Classic", mode::type_a, wake_classic, halt_type_a},
    {"ISO 14443-4 Type A", mode::type_a, wake_typea_4, deselect},
    {"Ultralight/NTAG", mode::type_a, wake_ultralight, stay},
    {"ISO 14443-4 Type B", mode::type_b, wake_typeb_4, halt_type_b},
    {"ST SRI", mode::type_b, wake_sri, stay},
    {"ISO 15693", mode::vicinity, wake_vicinity, stay},
    {"FeliCa", mode::any, wake_felica, stay},
    {"name card", mode::any, wake_name_card, stay},
}};

} // namespace corvex::pcsc
