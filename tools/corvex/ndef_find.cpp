// ndef_find.cpp - activating the tags of each NDEF tag type.
#include "ndef_find.hpp"

#include "activate.hpp"
#include "hex.hpp"

#include "tags.hpp"

namespace corvex::tool {

namespace {

// Ultralight and NTAG have 7-byte UIDs; a reader that selects another
// Type A card this way has not found a Type 2 tag.
constexpr std::size_t kType2UidSize = 7;

std::optional<FoundTag> type2(Session &session) {
    auto card = activate_ultralight(session);
    if (!card || card->uid.size() != kType2UidSize)
        return std::nullopt;
    FoundTag found;
    found.type = 2;
    found.uid = to_hex(card->uid);
    auto link = std::make_unique<ReaderType2>(session, card->version);
    found.tag = ndef::type2_tag(*link);
    found.link = std::move(link);
    return found;
}

std::optional<FoundTag> type5(Session &session) {
    auto card = activate_iso15693(session);
    if (!card)
        return std::nullopt;
    FoundTag found;
    found.type = 5;
    found.uid = to_hex(labelled_uid(card->uid));
    auto link = std::make_unique<ReaderType5>(session, card->uid);
    found.tag = ndef::type5_tag(*link);
    found.link = std::move(link);
    return found;
}

FoundTag type4(Session &session, std::string address, std::string uid) {
    FoundTag found;
    found.type = 4;
    found.address = std::move(address);
    found.uid = std::move(uid);
    auto link = std::make_unique<ReaderType4>(session);
    found.tag = ndef::type4_tag(*link);
    found.link = std::move(link);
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

std::vector<FoundTag> find_tags(Session &session, int type) {
    std::vector<FoundTag> found;
    if (type == 2) {
        if (auto t = type2(session))
            found.push_back(std::move(*t));
    } else if (type == 5) {
        if (auto t = type5(session))
            found.push_back(std::move(*t));
    } else {
        // The Type B card is tried only when the Type A one is no NDEF
        // tag: activating it takes the other one out of the field.
        if (activate_iso_dep_a(session)) {
            FoundTag a = type4(session, "ISO 14443-4 A", "");
            const bool ndef = a.tag->info().state == ndef::TagState::ndef;
            found.push_back(std::move(a));
            if (ndef)
                return found;
        }
        if (auto b = activate_type_b(session))
            found.push_back(
                type4(session, "ISO 14443-4 B, PUPI " + to_hex(b->pupi), ""));
    }
    return found;
}

} // namespace corvex::tool
