// card_identity.cpp - the header's tables applied to a card's answers, and
// the layouts of ATS, ATQB, ATR and ISO 15693 system information.
#include "card_identity.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace corvex::cards {

namespace {

// FSCI of an ATS, maximum frame size of an ATQB: the frame size in bytes.
std::uint16_t frame_size(unsigned code) {
    // Codes 0 to 8 index the table and anything above gives 256: code 5 is 64 bytes, code 8 is
    // 256, and code 12 is 256 too, so a nibble from a card never reads past the array.
    constexpr std::uint16_t sizes[] = {16, 24, 32, 40, 48, 64, 96, 128, 256};
    return code < std::size(sizes) ? sizes[code] : 256;
}

// Type and storage are the key that take_version looks up; product and pages are what it copies
// into the card.
struct VersionRow {
    std::uint8_t type;
    std::uint8_t storage;
    std::uint8_t product;
    std::uint16_t pages;
};

// Built from the header's list, whose fifth column is dropped here because the lookup does not
// need it.
constexpr VersionRow kVersions[] = {
#define CORVEX_VERSION_ROW_(type, storage, product, pages, data)               \
    {type, storage, product, pages},
    CORVEX_ULTRALIGHT_VERSIONS(CORVEX_VERSION_ROW_)
#undef CORVEX_VERSION_ROW_
};

// Maker and type are compared with the second and third UID bytes. They are int so that -1 can lie
// outside the range of a byte.
struct VicinityRow {
    int maker;
    int type; // -1: any
    std::uint8_t product;
};

constexpr VicinityRow kVicinity[] = {
#define CORVEX_VICINITY_ROW_(maker, type, product) {maker, type, product},
    CORVEX_ISO15693_PRODUCTS(CORVEX_VICINITY_ROW_)
#undef CORVEX_VICINITY_ROW_
};

constexpr std::uint8_t kAtqbFirstByte = 0x50;
constexpr std::size_t kAtqbProtocolAt = 10; // maximum frame size, protocol
constexpr std::size_t kAtqbTimingAt = 11;   // FWI, ADC, FO
constexpr std::uint8_t kVicinityUidFirst = 0xE0;

} // namespace

// Every field not set here starts at zero, so a length stays 0 and a part stays absent until an
// answer supplies it. The product is left for the probe to set.
corvex_card blank_card(std::uint8_t family, unsigned probe) {
    corvex_card card{};
    card.layout = CORVEX_CARD_LAYOUT;
    card.family = family;
    card.probe = static_cast<unsigned short>(probe);
    return card;
}

std::uint8_t copy_cut(Answer from, std::uint8_t *to, std::size_t capacity) {
    const std::size_t n = std::min(from.size(), capacity);
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (n > 0) {
        std::memcpy(to, from.data(), n);
    }
    // The count is narrowed to a byte, so a capacity above 255 would give a wrong length.
    return static_cast<std::uint8_t>(n);
}

void set_uid(corvex_card &card, Answer uid) {
    card.uid_length = copy_cut(uid, card.uid, sizeof card.uid);
}

// The cut comes before the reversal: from an answer longer than the field, the bytes sent last,
// which are the most significant, are the ones dropped.
void set_reversed_uid(corvex_card &card, Answer as_sent) {
    set_uid(card, as_sent);
    std::reverse(card.uid, card.uid + card.uid_length);
}

// Writes uid_length bytes, so the caller's buffer needs room for that many.
void uid_as_sent(const corvex_card &card, std::uint8_t *out) {
    std::reverse_copy(card.uid, card.uid + card.uid_length, out);
}

bool same_bytes(Answer a, Answer b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A SAK in the header's list takes its product from there, even with bit 0x20 set; that bit
// decides only for the others. The list becomes case labels, so a value entered twice does not
// compile.
std::uint8_t product_of_sak(std::uint8_t sak) {
    switch (sak) {
#define CORVEX_SAK_CASE_(value, product)                                       \
    case value:                                                                \
        return product;
        CORVEX_SAK_PRODUCTS(CORVEX_SAK_CASE_)
#undef CORVEX_SAK_CASE_
    default:
        return says_iso14443_4(sak) ? CORVEX_PRODUCT_ISO14443_4_A
                                    : CORVEX_PRODUCT_TYPE_A;
    }
}

// Three outcomes: no version at all is a plain Ultralight with its fixed page count, a listed
// version gives its row's product and pages, and one that is short or unlisted stays the general
// family with 0 pages.
void take_version(corvex_card &card, const Answer *version) {
    if (version == nullptr) {
        card.product = CORVEX_PRODUCT_ULTRALIGHT;
        card.pages = CORVEX_ULTRALIGHT_PAGES;
        return;
    }
    card.version_length = copy_cut(*version, card.version, sizeof card.version);
    card.product = CORVEX_PRODUCT_ULTRALIGHT_FAMILY;
    card.pages = 0;
    // The lookup reads bytes 2 and 6, so seven bytes are the least it can use.
    if (version->size() < 7) {
        return;
    }
    for (const VersionRow &row : kVersions) {
        if (row.type == (*version)[2] && row.storage == (*version)[6]) {
            card.product = row.product;
            card.pages = row.pages;
        }
    }
}

// Example: 06 75 77 81 02 80 has T0 = 75, so code 5 gives 64 bytes and TA, TB and TC all follow.
// TB = 81 gives FWI 8, and the one byte left, 80, is historical.
void take_ats(corvex_card &card, Answer ats) {
    card.ats_length = copy_cut(ats, card.ats, sizeof card.ats);
    if (ats.size() < 2) {
        return;
    }
    // The first byte counts itself and the whole ATS. A smaller count hides trailing bytes, and a
    // larger one is held to what arrived.
    const std::size_t end = std::min<std::size_t>(ats[0], ats.size());
    const std::uint8_t t0 = ats[1];
    std::size_t at = 2;
    card.frame_size = frame_size(t0 & 0x0FU);
    at += (t0 & 0x10U) != 0 ? 1 : 0; // TA
    if ((t0 & 0x20U) != 0) {         // TB: FWI, SFGI
        if (at < end) {
            card.fwi = static_cast<std::uint8_t>(ats[at] >> 4);
        }
        // Advances even when TB is announced but missing; `at` is then past `end`, so no
        // historical bytes are taken.
        ++at;
    }
    at += (t0 & 0x40U) != 0 ? 1 : 0; // TC
    if (at < end) {
        card.historical_length = copy_cut(
            ats.subspan(at, end - at), card.historical, sizeof card.historical);
    }
}

bool take_atqb(corvex_card &card, Answer atqb) {
    // Tested before the card is touched, so a false return leaves it as it was. Five bytes cover
    // the first byte and the four that become the UID.
    if (atqb.size() < 5 || atqb[0] != kAtqbFirstByte) {
        return false;
    }
    card.atqb_length = copy_cut(atqb, card.atqb, sizeof card.atqb);
    set_uid(card, atqb.subspan(1, 4));
    card.product = CORVEX_PRODUCT_TYPE_B;
    if (atqb.size() > kAtqbProtocolAt) {
        // Example: 81 has its low bit set, so the card is ISO 14443-4, and its high nibble 8 gives
        // 256 bytes.
        const std::uint8_t protocol = atqb[kAtqbProtocolAt];
        if ((protocol & 0x01U) != 0) {
            card.product = CORVEX_PRODUCT_ISO14443_4_B;
        }
        card.frame_size = frame_size(protocol >> 4);
    }
    if (atqb.size() > kAtqbTimingAt) {
        card.fwi = static_cast<std::uint8_t>(atqb[kAtqbTimingAt] >> 4);
    }
    return true;
}

// Example: 3B 8F 80 01 followed by fifteen bytes. T0 = 8F promises 15 historical bytes and a
// further indicator, 80, which leads to 01; that one ends the chain, so the historical bytes start
// at offset 4.
void take_atr(corvex_card &card, Answer atr) {
    card.atr_length = copy_cut(atr, card.atr, sizeof card.atr);
    if (atr.size() < 2) {
        return;
    }
    const std::size_t count = atr[1] & 0x0FU;
    std::size_t at = 2;
    std::uint8_t indicator = atr[1];
    for (;;) {
        // Bits 10, 20 and 40 each announce one interface byte to skip, and bit 80 announces
        // another indicator after them.
        at += static_cast<std::size_t>(
            std::popcount(static_cast<unsigned>(indicator & 0x70U)));
        if ((indicator & 0x80U) == 0) {
            break;
        }
        // A chain that runs off the answer leaves the historical bytes empty. Each further round
        // consumes at least one byte, so the loop ends.
        if (at >= atr.size()) {
            return;
        }
        indicator = atr[at++];
    }
    if (at < atr.size()) {
        // Limited by the promised count, so a check byte after the historical bytes is not taken
        // for one of them.
        const std::size_t n = std::min(count, atr.size() - at);
        card.historical_length = copy_cut(atr.subspan(at, n), card.historical,
                                          sizeof card.historical);
    }
}

void take_system_information(corvex_card &card, Answer information) {
    // The flags byte and the eight UID bytes come first; a shorter answer leaves the card without
    // the answered mark.
    if (information.size() < 9) {
        return;
    }
    const std::uint8_t flags = information[0];
    // Collects what was really read instead of copying the tag's flags, so a field announced but
    // cut off is not marked as given.
    std::uint8_t given = CORVEX_INFORMATION_ANSWERED;
    std::size_t at = 9;
    const auto there = [&](std::size_t n) {
        return at + n <= information.size();
    };
    if ((flags & 0x01U) != 0 && there(1)) {
        card.dsfid = information[at++];
        given |= 0x01U;
    }
    if ((flags & 0x02U) != 0 && there(1)) {
        card.afi = information[at++];
        given |= 0x02U;
    }
    if ((flags & 0x04U) != 0 && there(2)) {
        // Both numbers are sent less one: 1B 03 means 28 blocks of 4 bytes. FF gives 256 blocks,
        // which would not fit a byte.
        card.blocks = static_cast<unsigned short>(information[at] + 1U);
        card.block_size =
            static_cast<std::uint8_t>((information[at + 1] & 0x1FU) + 1U);
        at += 2;
        given |= 0x04U;
    }
    if ((flags & 0x08U) != 0 && there(1)) {
        card.ic_reference = information[at++];
        given |= 0x08U;
    }
    card.information = given;
}

std::uint8_t product_of_vicinity_uid(const corvex_card &card) {
    if (card.uid_length < 3 || card.uid[0] != kVicinityUidFirst) {
        return CORVEX_PRODUCT_ISO15693;
    }
    // The first matching row wins, so a row for one type must stand before the row with -1 for the
    // same maker.
    for (const VicinityRow &row : kVicinity) {
        if (row.maker == card.uid[1] &&
            (row.type < 0 || row.type == card.uid[2])) {
            return row.product;
        }
    }
    return CORVEX_PRODUCT_ISO15693;
}

// The callers use the result of probe_of(card.probe) without a null test, relying on this check.
// Each bit of CORVEX_SCAN_ALL therefore needs its row in kProbes.
bool filled_by_scan(const corvex_card &card) {
    return card.layout >= 1 && std::has_single_bit(card.probe) &&
           (card.probe & CORVEX_SCAN_ALL) != 0;
}

} // namespace corvex::cards

extern "C" {

const char *corvex_card_name(const corvex_card *card) {
    if (card == nullptr) {
        return "unknown";
    }
    switch (card->product) {
#define CORVEX_NAME_CASE_(name, value, text)                                   \
    case value:                                                                \
        return text;
        CORVEX_PRODUCTS(CORVEX_NAME_CASE_)
#undef CORVEX_NAME_CASE_
    default:
        return "unknown";
    }
}

// Equal UIDs settle it when there are any. Cards stored without one, such as a SAM, are told apart
// by their ATS, ATQB and ATR. The probe that found them is not compared.
int corvex_card_same(const corvex_card *a, const corvex_card *b) {
    using namespace corvex::cards;
    if (a == nullptr || b == nullptr || a->family != b->family ||
        a->product != b->product || !same_bytes(uid_of(*a), uid_of(*b))) {
        return 0;
    }
    if (a->uid_length > 0) {
        return 1;
    }
    return same_bytes(ats_of(*a), ats_of(*b)) &&
                   same_bytes(atqb_of(*a), atqb_of(*b)) &&
                   same_bytes(atr_of(*a), atr_of(*b))
               ? 1
               : 0;
}

} // extern "C"
