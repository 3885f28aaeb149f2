// activate.cpp - the card layer's cards in the tasks' forms.
#include "activate.hpp"

#include <algorithm>

namespace corvex::tool {

namespace {

// Copies the bytes out of the card's fixed arrays, so the result stays valid after the card record
// is gone. Nothing here checks the length: the caller passes the one that belongs to the array. A
// length of zero gives an empty Bytes.
Bytes field(const unsigned char *bytes, std::size_t length) {
    return Bytes(bytes, bytes + length);
}

struct VersionRow {
    std::uint8_t type;
    std::uint8_t storage;
    std::uint8_t product;
    unsigned pages;
    unsigned data_bytes;
};

// One row per entry of the header's list. The rows are filled by position, so the macro's
// arguments must keep the order of VersionRow's members.
constexpr VersionRow kVersions[] = {
#define CORVEX_TOOL_VERSION_(type, storage, product, pages, data)              \
    {type, storage, product, pages, data},
    CORVEX_ULTRALIGHT_VERSIONS(CORVEX_TOOL_VERSION_)
#undef CORVEX_TOOL_VERSION_
};

constexpr unsigned kFirstUserPage = 4;
constexpr unsigned kPageSize = 4;

// Asks the card layer for the name through a zeroed card that has only its product set. The view
// is returned after that local card is gone, so the name must not be stored inside it.
std::string_view product_name(std::uint8_t product) {
    corvex_card card{};
    card.product = product;
    return corvex_card_name(&card);
}

UltralightModel model(std::uint8_t product, unsigned pages,
                      unsigned data_bytes) {
    // The last page is inclusive, hence the - 1: 144 data bytes are 36 pages, so user data runs
    // from page 4 to 4 + 36 - 1 = 39.
    return {product_name(product), pages, kFirstUserPage,
            kFirstUserPage + data_bytes / kPageSize - 1};
}

} // namespace

Bytes uid_of(const corvex_card &card) {
    return field(card.uid, card.uid_length);
}

std::optional<TypeACard> activate_type_a(Session &session) {
    auto card = session.find(CORVEX_SCAN_TYPE_A);
    if (!card)
        return std::nullopt;
    return TypeACard{field(card->atqa, 2), uid_of(*card), card->sak,
                     card->product, corvex_card_name(&*card)};
}

std::optional<UltralightCard> activate_ultralight(Session &session) {
    auto card = session.find(CORVEX_SCAN_ULTRALIGHT);
    if (!card)
        return std::nullopt;
    UltralightCard ul{uid_of(*card), std::nullopt};
    // No version bytes must leave the optional unset, not hold an empty Bytes: ultralight_model
    // takes unset as the first generation but an empty version as unknown.
    if (card->version_length > 0)
        ul.version = field(card->version, card->version_length);
    return ul;
}

std::optional<UltralightModel>
ultralight_model(const std::optional<Bytes> &version) {
    if (!version)
        return model(CORVEX_PRODUCT_ULTRALIGHT, CORVEX_ULTRALIGHT_PAGES,
                     CORVEX_ULTRALIGHT_DATA_BYTES);
    // Bytes 2 and 6 are read below, so a shorter answer is treated as an unknown chip.
    if (version->size() < 7)
        return std::nullopt;
    for (const auto &v : kVersions)
        if (v.type == (*version)[2] && v.storage == (*version)[6])
            return model(v.product, v.pages, v.data_bytes);
    return std::nullopt;
}

// An ATS of zero length still comes back as a value; only a missing card gives nothing, and
// callers tell the two apart by that.
std::optional<Bytes> activate_iso_dep_a(Session &session) {
    auto card = session.find(CORVEX_SCAN_TYPE_A_CPU);
    if (!card)
        return std::nullopt;
    return field(card->ats, card->ats_length);
}

std::optional<TypeBCard> activate_type_b(Session &session) {
    auto card = session.find(CORVEX_SCAN_TYPE_B);
    if (!card)
        return std::nullopt;
    // For Type B the card layer's UID field carries the PUPI.
    return TypeBCard{field(card->atqb, card->atqb_length), uid_of(*card)};
}

// Reversing twice restores the input, so the same call converts in either direction.
Bytes labelled_uid(Bytes as_sent) {
    std::reverse(as_sent.begin(), as_sent.end());
    return as_sent;
}

std::optional<VicinityCard> activate_iso15693(Session &session) {
    auto card = session.find(CORVEX_SCAN_ISO15693);
    if (!card)
        return std::nullopt;
    // The card layer gives the UID as tags are labelled.
    VicinityCard tag{labelled_uid(uid_of(*card)), std::nullopt};
    const unsigned given = card->information;
    // A tag that answered but gave no fields gets an information record with every member unset,
    // which differs from no record at all. With bits 0x01 and 0x04 set, for example, only the
    // DSFID and the memory size are filled.
    if ((given & CORVEX_INFORMATION_ANSWERED) != 0) {
        SystemInformation info;
        if ((given & 0x01U) != 0)
            info.dsfid = card->dsfid;
        if ((given & 0x02U) != 0)
            info.afi = card->afi;
        if ((given & 0x04U) != 0) {
            info.blocks = card->blocks;
            info.block_size = card->block_size;
        }
        if ((given & 0x08U) != 0)
            info.ic_reference = card->ic_reference;
        tag.information = info;
    }
    return tag;
}

std::optional<Bytes> reset_sam(Session &session) {
    auto card = session.find(CORVEX_SCAN_SAM);
    if (!card)
        return std::nullopt;
    return field(card->atr, card->atr_length);
}

} // namespace corvex::tool
