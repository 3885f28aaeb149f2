// activate.cpp - the activation sequences of each family, and what their
// answers say.
#include "activate.hpp"

#include <algorithm>

namespace corvex::tool {

namespace {

struct SakName {
    std::uint8_t sak;
    std::string_view name;
};

// NXP's SAK values (AN10833); bit 0x20 alone means ISO 14443-4.
constexpr SakName kSakNames[] = {
    {0x00, "MIFARE Ultralight or NTAG"},
    {0x08, "MIFARE Classic 1K"},
    {0x09, "MIFARE Classic Mini"},
    {0x10, "MIFARE Plus 2K (SL2)"},
    {0x11, "MIFARE Plus 4K (SL2)"},
    {0x18, "MIFARE Classic 4K"},
    {0x19, "MIFARE Classic 2K"},
    {0x20, "ISO 14443-4"},
    {0x28, "ISO 14443-4 with MIFARE Classic 1K"},
    {0x38, "ISO 14443-4 with MIFARE Classic 4K"},
    {0x88, "MIFARE Classic 1K (Infineon)"},
};

// GET_VERSION: header, vendor, type, subtype, major, minor, storage size,
// protocol. Keyed by type and storage size.
struct Version {
    std::uint8_t type;
    std::uint8_t storage;
    UltralightModel model;
};

constexpr Version kVersions[] = {
    {0x04, 0x0F, {"NTAG213", 45, 4, 39}},
    {0x04, 0x11, {"NTAG215", 135, 4, 129}},
    {0x04, 0x13, {"NTAG216", 231, 4, 225}},
    {0x03, 0x0B, {"MIFARE Ultralight EV1 (MF0UL11)", 20, 4, 15}},
    {0x03, 0x0E, {"MIFARE Ultralight EV1 (MF0UL21)", 41, 4, 35}},
};

constexpr UltralightModel kPlainUltralight{"MIFARE Ultralight", 16, 4, 15};

// Flags, UID, then DSFID, AFI, memory size and IC reference as the flags
// say.
std::optional<SystemInformation> system_information(const Bytes &answer) {
    if (answer.size() < 9)
        return std::nullopt;
    std::uint8_t flags = answer[0];
    SystemInformation info;
    std::size_t at = 9;
    auto next = [&](std::size_t n) {
        bool there = at + n <= answer.size();
        at += n;
        return there;
    };
    if ((flags & 0x01) && next(1))
        info.dsfid = answer[at - 1];
    if ((flags & 0x02) && next(1))
        info.afi = answer[at - 1];
    if ((flags & 0x04) && next(2)) {
        info.blocks = answer[at - 2] + 1u;
        info.block_size = (answer[at - 1] & 0x1Fu) + 1u;
    }
    if ((flags & 0x08) && next(1))
        info.ic_reference = answer[at - 1];
    return info;
}

} // namespace

void reset_field(Session &session, Field field) {
    session.must("rfAntennaSta", {{0x00}});
    session.must("rfInitType", {{static_cast<std::uint8_t>(field)}});
    session.must("rfAntennaSta", {{0x01}});
}

std::optional<TypeACard> activate_type_a(Session &session) {
    reset_field(session, Field::type_a);
    ReplyBuffer r;
    TypeACard card;
    if (!session.attempt("rfRequest", {{0x52}}, r.out()))
        return std::nullopt;
    card.atqa = r.bytes();
    if (!session.attempt("rfAnticoll", {}, r.out()))
        return std::nullopt;
    card.uid = r.bytes();
    if (!session.attempt("rfSelect", {card.uid}, r.out()) || r.length < 1)
        return std::nullopt;
    card.sak = r.data[0];
    return card;
}

std::string_view type_a_name(std::uint8_t sak) {
    for (const auto &s : kSakNames)
        if (s.sak == sak)
            return s.name;
    return (sak & 0x20) ? "ISO 14443-4" : "ISO 14443-3 Type A";
}

std::optional<UltralightCard> activate_ultralight(Session &session) {
    reset_field(session, Field::type_a);
    ReplyBuffer r;
    if (!session.attempt("rfULSelect", {}, r.out()))
        return std::nullopt;
    UltralightCard card{r.bytes(), std::nullopt};
    if (session.attempt("rfNtagGetVersion", {}, r.out()))
        card.version = r.bytes();
    return card;
}

std::optional<UltralightModel>
ultralight_model(const std::optional<Bytes> &version) {
    if (!version)
        return kPlainUltralight;
    if (version->size() < 8)
        return std::nullopt;
    for (const auto &v : kVersions)
        if (v.type == (*version)[2] && v.storage == (*version)[6])
            return v.model;
    return std::nullopt;
}

std::optional<Bytes> activate_iso_dep_a(Session &session) {
    reset_field(session, Field::type_a);
    ReplyBuffer r;
    if (!session.attempt("rfTypeARst", {{0x52}}, r.out()))
        return std::nullopt;
    return r.bytes();
}

std::optional<TypeBCard> activate_type_b(Session &session) {
    reset_field(session, Field::type_b);
    ReplyBuffer r;
    if (!session.attempt("rfAtqb", {{0x00}}, r.out()) || r.length < 5)
        return std::nullopt;
    return TypeBCard{r.bytes(), Bytes(r.data + 1, r.data + 5)};
}

std::optional<StSriCard> activate_st_sri(Session &session) {
    reset_field(session, Field::type_b);
    ReplyBuffer r;
    if (!session.attempt("rfStSelect", {}, r.out()) || r.length < 1)
        return std::nullopt;
    StSriCard card;
    card.chip_id = r.data[0];
    if (!session.attempt("rfSrix4kGetUid", {}, r.out()))
        return std::nullopt;
    card.uid = r.bytes();
    return card;
}

Bytes labelled_uid(Bytes as_sent) {
    std::reverse(as_sent.begin(), as_sent.end());
    return as_sent;
}

std::optional<VicinityCard> activate_iso15693(Session &session) {
    reset_field(session, Field::iso15693);
    ReplyBuffer r;
    // The answer: the response flags byte, then the UID.
    if (!session.attempt("ISO15693Inventory", {}, r.out()) || r.length < 9)
        return std::nullopt;
    VicinityCard card{Bytes(r.data + 1, r.data + 9), std::nullopt};
    if (session.attempt("ISO15693GetSystemInformation",
                        {{kIso15693Addressed}, card.uid}, r.out()))
        card.information = system_information(r.bytes());
    return card;
}

std::optional<Bytes> read_felica_idm(Session &session) {
    ReplyBuffer r;
    if (!session.attempt("rfFelicaGetUid", {}, r.out()))
        return std::nullopt;
    return r.bytes();
}

std::optional<Bytes> read_name_card_uid(Session &session) {
    ReplyBuffer r;
    if (!session.attempt("rfGetNameCardUid", {{0x00}}, r.out()))
        return std::nullopt;
    return r.bytes();
}

std::optional<Bytes> reset_sam(Session &session) {
    ReplyBuffer r;
    session.must("rfInitSam", {{0x00}});
    if (!session.attempt("rfSamRst", {}, r.out()))
        return std::nullopt;
    return r.bytes();
}

} // namespace corvex::tool
