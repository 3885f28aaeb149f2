// ndef_find.cpp - activating the tags of each NDEF tag type.
#include "ndef_find.hpp"

#include "activate.hpp"
#include "hex.hpp"

namespace corvex::tool {

namespace {

// Ultralight and NTAG have 7-byte UIDs; a reader that selects another
// Type A card this way has not found a Type 2 tag.
constexpr std::size_t kType2UidSize = 7;
// The SAKs of MIFARE Classic 1K and 4K.
constexpr std::uint8_t kSakClassic1k = 0x08;
constexpr std::uint8_t kSakClassic4k = 0x18;

// The caller must have activated the card already. `calls` is on the heap, so the reference given
// to reader_tag stays good when the FoundTag is moved into a vector. `tag` points into what `held`
// owns and must not outlive it.
FoundTag found_tag(Session &session, TagType type,
                   const ndef::ActivatedCard &card,
                   const ndef::TagKeys &keys = {}) {
    FoundTag found;
    found.type = type;
    found.calls = std::make_unique<SessionCalls>(session);
    found.held = ndef::reader_tag(session.icdev(), card, *found.calls, keys);
    found.tag = &found.held->tag();
    return found;
}

std::optional<FoundTag> type2(Session &session, const ndef::TagKeys &keys) {
    auto card = activate_ultralight(session);
    // A card with a UID of 4 bytes, for example, counts as no Type 2 tag here, even though the
    // activation succeeded.
    if (!card || card->uid.size() != kType2UidSize)
        return std::nullopt;
    FoundTag found = found_tag(
        session, TagType::type2,
        {ndef::ActivatedCard::Kind::type2, card->uid, card->version}, keys);
    found.uid = to_hex(card->uid);
    return found;
}

std::optional<FoundTag> type5(Session &session) {
    auto card = activate_iso15693(session);
    if (!card)
        return std::nullopt;
    FoundTag found =
        found_tag(session, TagType::type5,
                  {ndef::ActivatedCard::Kind::type5, card->uid, {}});
    // Only the UID for display goes through labelled_uid. The tag object was given the UID as
    // activation returned it, and the two must not be exchanged.
    found.uid = to_hex(labelled_uid(card->uid));
    return found;
}

// No UID is recorded for a Type 4 tag, so `address` tells the Type A card from the Type B one in
// the label. The matching activation has to come right before this call.
FoundTag type4(Session &session, std::string address) {
    FoundTag found = found_tag(session, TagType::type4,
                               {ndef::ActivatedCard::Kind::type4, {}, {}});
    found.address = std::move(address);
    return found;
}

std::optional<FoundTag> classic(Session &session, const ndef::TagKeys &keys) {
    auto card = activate_type_a(session);
    // The SAK must equal one of the two values exactly; any other Type A card is not taken for a
    // Classic.
    if (!card || (card->sak != kSakClassic1k && card->sak != kSakClassic4k))
        return std::nullopt;
    ndef::ActivatedCard activated{
        ndef::ActivatedCard::Kind::classic, card->uid, {}};
    // This has to be set before found_tag, which passes the card on to reader_tag.
    activated.four_k = card->sak == kSakClassic4k;
    FoundTag found = found_tag(session, TagType::classic, activated, keys);
    found.uid = to_hex(card->uid);
    return found;
}

} // namespace

std::string type_name(TagType type) {
    switch (type) {
    case TagType::type2:
        return "Type 2";
    case TagType::type5:
        return "Type 5";
    case TagType::type4:
        return "Type 4";
    case TagType::classic:
        // Classic leaves the switch for the return at the end, which also gives every path a
        // value.
        break;
    }
    return "MIFARE Classic";
}

std::optional<TagType> type_named(std::string_view word) {
    if (word == "2")
        return TagType::type2;
    if (word == "4")
        return TagType::type4;
    if (word == "5")
        return TagType::type5;
    if (word == "classic")
        return TagType::classic;
    return std::nullopt;
}

// The parts join as "Type 4 tag (ISO 14443-4 A), PRODUCT" with an address, "Type 2 tag PRODUCT,
// UID ..." without one, and "MIFARE Classic 1K, UID ..." for a Classic card, where the product
// opens the text.
std::string FoundTag::label() {
    // A Classic card's product says what it is: "MIFARE Classic 1K".
    std::string text = type == TagType::classic ? "" : type_name(type) + " tag";
    if (!address.empty())
        text += " (" + address + ")";
    // The product is known once the container was read.
    std::string product = type == TagType::classic ? "MIFARE Classic" : "";
    // info() can throw a TagError. It is swallowed because a label is also wanted for a tag that
    // cannot be read; the text then does without the product, or says just "MIFARE Classic".
    try {
        if (!tag->info().product.empty())
            product = tag->info().product;
    } catch (const ndef::TagError &) {
    }
    if (!product.empty())
        text += (text.empty() ? "" : address.empty() ? " " : ", ") + product;
    if (!uid.empty())
        text += ", UID " + uid;
    return text;
}

// Callers search in the order given here, so it decides which of several tags comes first.
std::vector<TagType> tag_types(std::optional<TagType> only) {
    if (only)
        return {*only};
    return {TagType::type2, TagType::type5, TagType::type4, TagType::classic};
}

// The result is empty when nothing of the type answers. Only Type 4 can give two entries, the Type
// A card before the Type B one.
std::vector<FoundTag> find_tags(Session &session, TagType type,
                                const ndef::TagKeys &keys) {
    std::vector<FoundTag> found;
    if (type == TagType::type2) {
        if (auto t = type2(session, keys))
            found.push_back(std::move(*t));
    } else if (type == TagType::type5) {
        if (auto t = type5(session))
            found.push_back(std::move(*t));
    } else if (type == TagType::classic) {
        if (auto t = classic(session, keys))
            found.push_back(std::move(*t));
    } else {
        // The Type B card is tried only when the Type A one is no NDEF
        // tag: activating it takes the other one out of the field.
        if (activate_iso_dep_a(session)) {
            FoundTag a = type4(session, "ISO 14443-4 A");
            // The state has to be read now, while the Type A card is still active. If it is an
            // NDEF tag, the function returns before Type B is tried and the card stays usable. If
            // not, it is still kept in the list, so the caller can name it.
            const bool ndef = a.tag->info().state == ndef::TagState::ndef;
            found.push_back(std::move(a));
            if (ndef)
                return found;
        }
        if (auto b = activate_type_b(session))
            found.push_back(
                type4(session, "ISO 14443-4 B, PUPI " + to_hex(b->pupi)));
    }
    return found;
}

} // namespace corvex::tool
