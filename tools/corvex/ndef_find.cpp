// ndef_find.cpp - activating the tags of each NDEF tag type.
#include "ndef_find.hpp"

#include "activate.hpp"
#include "hex.hpp"

namespace corvex::tool {

namespace {

// Ultralight and NTAG have 7-byte UIDs; a reader that selects another
// Type A card this way has not found a Type 2 tag.
constexpr std::size_t kType2UidSize = 7;

FoundTag found_tag(Session &session, int type, const ndef::ActivatedCard &card,
                   const std::optional<Bytes> &password = {}) {
    FoundTag found;
    found.type = type;
    found.calls = std::make_unique<SessionCalls>(session);
    found.held =
        ndef::reader_tag(session.icdev(), card, *found.calls, password);
    found.tag = &found.held->tag();
    return found;
}

std::optional<FoundTag> type2(Session &session,
                              const std::optional<Bytes> &password) {
    auto card = activate_ultralight(session);
    if (!card || card->uid.size() != kType2UidSize)
        return std::nullopt;
    FoundTag found = found_tag(
        session, 2,
        {ndef::ActivatedCard::Kind::type2, card->uid, card->version}, password);
    found.uid = to_hex(card->uid);
    return found;
}

std::optional<FoundTag> type5(Session &session) {
    auto card = activate_iso15693(session);
    if (!card)
        return std::nullopt;
    FoundTag found = found_tag(
        session, 5, {ndef::ActivatedCard::Kind::type5, card->uid, {}});
    found.uid = to_hex(labelled_uid(card->uid));
    return found;
}

FoundTag type4(Session &session, std::string address) {
    FoundTag found =
        found_tag(session, 4, {ndef::ActivatedCard::Kind::type4, {}, {}});
    found.address = std::move(address);
    return found;
}

} // namespace

std::string FoundTag::label() {
    std::string text = "Type " + std::to_string(type) + " tag";
    if (!address.empty())
        text += " (" + address + ")";
    // The product is known once the container was read.
    try {
        const std::string &product = tag->info().product;
        if (!product.empty())
            text += (address.empty() ? " " : ", ") + product;
    } catch (const ndef::TagError &) {
    }
    if (!uid.empty())
        text += ", UID " + uid;
    return text;
}

std::vector<int> tag_types(std::optional<int> only) {
    if (only)
        return {*only};
    return {2, 5, 4};
}

std::vector<FoundTag> find_tags(Session &session, int type,
                                const std::optional<Bytes> &password) {
    std::vector<FoundTag> found;
    if (type == 2) {
        if (auto t = type2(session, password))
            found.push_back(std::move(*t));
    } else if (type == 5) {
        if (auto t = type5(session))
            found.push_back(std::move(*t));
    } else {
        // The Type B card is tried only when the Type A one is no NDEF
        // tag: activating it takes the other one out of the field.
        if (activate_iso_dep_a(session)) {
            FoundTag a = type4(session, "ISO 14443-4 A");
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
