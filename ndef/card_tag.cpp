// card_tag.cpp - from the card layer's cards to the tag types, and the
// tag tasks every front end shares.
#include "card_tag.hpp"

#include "describe.hpp"
#include "json.hpp"
#include "reader_words.hpp"
#include "record.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace corvex::ndef {

namespace {

// Ultralight and NTAG have 7-byte UIDs; a card of another kind that the
// reader's Ultralight select reaches is no Type 2 tag.
constexpr std::size_t type2_uid_size = 7;

bool one_of(std::uint8_t product, std::initializer_list<int> products) {
    return std::find(products.begin(), products.end(), product) !=
           products.end();
}

// Keeps the order in which the card layer stores the UID, which is also the order printed in
// labels and compared in activated_tag().
Bytes uid_bytes(const corvex_card &card) {
    return Bytes(card.uid, card.uid + card.uid_length);
}

// What the tag types' access needs of the card. The card layer keeps an
// ISO 15693 UID as tags are labelled; the tag's commands take it the other
// way round.
ActivatedCard activated(const corvex_card &card, TagType type) {
    ActivatedCard a;
    a.uid = uid_bytes(card);
    switch (type) {
    case TagType::type2:
        a.kind = ActivatedCard::Kind::type2;
        // Without version bytes from the scan, `version` keeps its default value.
        if (card.version_length > 0)
            a.version = Bytes(card.version, card.version + card.version_length);
        break;
    case TagType::type5:
        a.kind = ActivatedCard::Kind::type5;
        // Only this copy is turned round. CardTag keeps the card as it came, so uid() still prints
        // the labelled order.
        std::reverse(a.uid.begin(), a.uid.end());
        break;
    case TagType::type4:
        a.kind = ActivatedCard::Kind::type4;
        break;
    case TagType::classic:
        a.kind = ActivatedCard::Kind::classic;
        a.four_k = card.product == CORVEX_PRODUCT_CLASSIC_4K;
        break;
    }
    return a;
}

// corvex_scan with the one probe `flag`: the cards found, the last left
// activated.
std::vector<corvex_card> scan(int icdev, unsigned flag,
                              CallObserver &observer) {
    std::array<corvex_card, CORVEX_MAX_CARDS> cards{};
    std::size_t found = 0;
    const int result = corvex_scan(icdev, cards.data(), cards.size(), &found,
                                   flag | observer.scan_options());
    // A failed scan counts as no cards, and the count is held to the array size so that the span
    // and the copy below cannot run past its end.
    found = result == CORVEX_OK ? std::min(found, cards.size()) : 0;
    // The observer is told before the result is tested, so it hears of failed scans too.
    observer.scanned(flag, result, std::span(cards.data(), found));
    if (result != CORVEX_OK) {
        unsigned char status = 0;
        corvex_last_status(icdev, &status);
        throw ReaderError(call_failure_text("corvex_scan", result, status,
                                            corvex_last_error(icdev)));
    }
    // An empty field is no error at this level: the vector is simply empty, and the callers decide
    // what that means.
    return {cards.begin(), cards.begin() + static_cast<std::ptrdiff_t>(found)};
}

// For Type 4 this is just the Type A half; find_tags() sends the Type B probe itself.
unsigned probe_of(TagType type) {
    switch (type) {
    case TagType::type2:
        return CORVEX_SCAN_ULTRALIGHT;
    case TagType::type5:
        return CORVEX_SCAN_ISO15693;
    case TagType::type4:
        return CORVEX_SCAN_TYPE_A_CPU;
    case TagType::classic:
        break;
    }
    return CORVEX_SCAN_TYPE_A;
}

// The info() call may have to read the container from the tag, so this can also throw a labelled
// TagError or ReaderError. It fills in the product as well, which not_ndef_text() then shows.
void require_ndef(CardTag &tag) {
    if (tag.info().state != TagState::ndef)
        throw NotNdef(tag.not_ndef_text());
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
        break;
    }
    return "MIFARE Classic";
}

std::vector<TagType> tag_types(std::optional<TagType> only) {
    if (only)
        return {*only};
    return {TagType::type2, TagType::type5, TagType::type4, TagType::classic};
}

std::optional<TagType> tag_type(const corvex_card &card) {
    const std::uint8_t p = card.product;
    // For this family the product is not looked at: each ISO 15693 card counts as Type 5.
    if (card.family == CORVEX_FAMILY_ISO15693)
        return TagType::type5;
    if (card.family == CORVEX_FAMILY_ISO14443B)
        return p == CORVEX_PRODUCT_ISO14443_4_B ? std::optional(TagType::type4)
                                                : std::nullopt;
    if (card.family != CORVEX_FAMILY_ISO14443A)
        return std::nullopt;
    if (one_of(p, {CORVEX_PRODUCT_ULTRALIGHT_OR_NTAG, CORVEX_PRODUCT_ULTRALIGHT,
                   CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL11,
                   CORVEX_PRODUCT_ULTRALIGHT_EV1_MF0UL21,
                   CORVEX_PRODUCT_NTAG213, CORVEX_PRODUCT_NTAG215,
                   CORVEX_PRODUCT_NTAG216, CORVEX_PRODUCT_ULTRALIGHT_FAMILY}))
        return card.uid_length == type2_uid_size ? std::optional(TagType::type2)
                                                 : std::nullopt;
    // Products that combine ISO 14443-4 with Classic count as Type 4, so the search does not treat
    // them as MIFARE Classic.
    if (one_of(p, {CORVEX_PRODUCT_ISO14443_4_A,
                   CORVEX_PRODUCT_ISO14443_4_CLASSIC_1K,
                   CORVEX_PRODUCT_ISO14443_4_CLASSIC_4K}))
        return TagType::type4;
    // The 1K and 4K layouts; a Mini's 5 and a 2K's 32 sectors have none.
    if (one_of(p,
               {CORVEX_PRODUCT_CLASSIC_1K, CORVEX_PRODUCT_CLASSIC_1K_INFINEON,
                CORVEX_PRODUCT_CLASSIC_4K}))
        return TagType::classic;
    return std::nullopt;
}

// The type is taken on trust from the caller, so it has to be what tag_type() gives for this card.
// The unique_ptr member makes a CardTag movable but not copyable.
CardTag::CardTag(int icdev, const corvex_card &card, TagType type,
                 CallObserver &observer, TagKeys keys)
    : card_(card), type_(type), held_(reader_tag(icdev, activated(card, type),
                                                 observer, std::move(keys))) {}

const TagInfo &CardTag::info() {
    // The lambda's explicit reference return type is needed: without it labelled() would return a
    // copy, and this function would return a reference to a local that is gone. If this first read
    // fails, product_ is still empty and the error's label lacks the product.
    const TagInfo &i =
        labelled([&]() -> const TagInfo & { return held_->tag().info(); });
    product_ = i.product;
    return i;
}

// Empty for Type 4, which label() and tag_json() take as the sign to leave the UID out.
std::string CardTag::uid() const {
    if (type_ == TagType::type4)
        return "";
    return to_hex(uid_bytes(card_));
}

std::string CardTag::address() const {
    if (type_ != TagType::type4)
        return "";
    if (card_.family == CORVEX_FAMILY_ISO14443B)
        return "ISO 14443-4 B, PUPI " + to_hex(uid_bytes(card_));
    return "ISO 14443-4 A";
}

std::string CardTag::label() const {
    // A Classic card's product says what it is: "MIFARE Classic 1K".
    std::string text =
        type_ == TagType::classic ? "" : type_name(type_) + " tag";
    const std::string where = address();
    if (!where.empty())
        text += " (" + where + ")";
    // Until info() has run there is no product, and a Classic card, whose text is still empty
    // here, needs a name of its own.
    std::string product = product_;
    if (product.empty() && type_ == TagType::classic)
        product = "MIFARE Classic";
    // The separator depends on what stands before it: nothing for Classic ("MIFARE Classic 1K"), a
    // space after the bare type ("Type 2 tag NTAG215"), a comma after an address ("Type 4 tag (ISO
    // 14443-4 A), ...").
    if (!product.empty())
        text += (text.empty() ? "" : where.empty() ? " " : ", ") + product;
    if (!uid().empty())
        text += ", UID " + uid();
    return text;
}

// The operands of + have no fixed order of evaluation, so label() may run before the info() below;
// a caller has to call info() first to be sure of the product. Every state but blank reads as
// "holds no NDEF", so the state must be tested beforehand too.
std::string CardTag::not_ndef_text() {
    return "the " + label() +
           (info().state == TagState::blank
                ? " is blank (`corvex ndef format` prepares it)"
                : " holds no NDEF");
}

CardTag activated_tag(int icdev, const corvex_card &card,
                      CallObserver &observer, TagKeys keys) {
    if (card.layout == 0 || card.probe == 0)
        throw std::invalid_argument("a card no scan filled in");
    // Decided from the scan data alone, so a card without a mapping is refused before anything is
    // sent to the reader.
    const std::optional<TagType> type = tag_type(card);
    if (!type)
        throw NotNdef(std::string("the ") + corvex_card_name(&card) +
                      (card.uid_length ? ", UID " + to_hex(uid_bytes(card))
                                       : std::string()) +
                      ", has no NDEF mapping");
    // Built up front because both ways of bringing the card back can end in it.
    const std::string gone =
        "the card " +
        (card.uid_length ? to_hex(uid_bytes(card)) : corvex_card_name(&card)) +
        " did not answer: it left the field, or "
        "another card answers in its place";
    // An Ultralight or NTAG that was already found by the Ultralight probe skips this and goes
    // through corvex_activate() below. In the loop, the UID comparison keeps another tag from
    // being taken for this one, and the fresh `c` is used instead of `card` since it carries the
    // new scan's data. The keys are moved at most once, as the move is part of the return.
    if (*type == TagType::type2 && card.probe != CORVEX_SCAN_ULTRALIGHT) {
        // Anticollision found it; its pages are read after the reader's
        // own Ultralight select, which also asks for its version.
        for (const corvex_card &c :
             scan(icdev, CORVEX_SCAN_ULTRALIGHT, observer))
            if (uid_bytes(c) == uid_bytes(card))
                return CardTag(icdev, c, *type, observer, std::move(keys));
        throw NoTag(gone);
    }
    // Unlike the scan above, this brings back the very card passed in, so the result tells a
    // missing card, a bad argument and a reader failure apart.
    const int result = corvex_activate(icdev, &card);
    if (result == CORVEX_ERR_NO_CARD)
        throw NoTag(gone);
    if (result == CORVEX_ERR_PARAM)
        throw std::invalid_argument("a card no scan filled in");
    if (result != CORVEX_OK) {
        // Starts at zero because the result of corvex_last_status() is not looked at.
        unsigned char status = 0;
        corvex_last_status(icdev, &status);
        throw ReaderError(call_failure_text("corvex_activate", result, status,
                                            corvex_last_error(icdev)));
    }
    return CardTag(icdev, card, *type, observer, std::move(keys));
}

std::vector<CardTag> find_tags(int icdev, TagType type, CallObserver &observer,
                               const TagKeys &keys) {
    std::vector<CardTag> found;
    // A probe can reach cards of other types, for instance a Type A scan meant for Classic, so
    // each card found is checked against the type asked for.
    for (const corvex_card &c : scan(icdev, probe_of(type), observer))
        if (tag_type(c) == type)
            found.emplace_back(icdev, c, type, observer, keys);
    if (type != TagType::type4)
        return found;
    // This reads the Type A card's container while the card is still activated; after the Type B
    // scan it would be too late. A container that makes no sense throws from here, and the Type B
    // probe is then not sent.
    if (!found.empty() && found.front().info().state == TagState::ndef)
        return found;
    for (const corvex_card &c : scan(icdev, CORVEX_SCAN_TYPE_B, observer))
        if (tag_type(c) == type)
            found.emplace_back(icdev, c, type, observer, keys);
    return found;
}

CardTag first_ndef_tag(int icdev, std::optional<TagType> only,
                       CallObserver &observer, const TagKeys &keys) {
    std::string seen;
    // The types are probed one at a time, and a hit ends the search, so the later probes are not
    // sent.
    for (TagType type : tag_types(only)) {
        for (CardTag &t : find_tags(icdev, type, observer, keys)) {
            // Moving the tag out hands its reader connection to the caller before the vector is
            // destroyed. For a tag that is not taken, this info() call has supplied the product
            // for the text below.
            if (t.info().state == TagState::ndef)
                return std::move(t);
            seen += "\n  " + t.not_ndef_text();
        }
    }
    const std::string what = "no NDEF tag in the field" +
                             std::string(only ? " of " + type_name(*only) : "");
    // Cards whose type did not match were dropped by find_tags() and leave no trace in `seen`. A
    // field holding nothing but a FeliCa card therefore ends in NoTag, not NotNdef.
    if (seen.empty())
        throw NoTag(what);
    throw NotNdef(what + "; found:" + seen);
}

Bytes read_message(CardTag &tag) {
    // Stands outside labelled() because the NotNdef text already names the tag.
    require_ndef(tag);
    return tag.labelled([&] { return tag.tag().read(); });
}

void write_message(CardTag &tag, View message) {
    // Parsed only to see whether it throws; the records are dropped and the bytes are written as
    // given. This comes before require_ndef(), which may already talk to the tag.
    if (!message.empty())
        parse_message(message);
    require_ndef(tag);
    tag.labelled([&] { tag.tag().write(message); });
}

std::string tag_json(CardTag &tag, std::size_t message_length) {
    // Comes first because it may read the tag and can throw; the rest only formats what is known.
    const TagInfo &info = tag.info();
    JsonObject o(JsonStyle::spaced);
    o.add_string("type", info.type).add_string("product", info.product);
    // A Type 4 tag gets "address" and no "uid", the other types the reverse. The missing key is
    // left out rather than written as an empty string.
    if (!tag.uid().empty())
        o.add_string("uid", tag.uid());
    if (!tag.address().empty())
        o.add_string("address", tag.address());
    o.add_string("version", info.version)
        .add_number("capacity", info.capacity)
        .add_bool("writable", info.writable);
    if (!info.writable)
        o.add_string("read_only_reason", info.read_only_reason);
    JsonArray notes(JsonStyle::spaced);
    for (const std::string &note : info.notes)
        notes.add(json_string(note));
    o.add("notes", notes.str()).add_number("message_length", message_length);
    return o.str();
}

std::string read_json(CardTag &tag, View message) {
    // Stays empty for an empty message, which is valid but has nothing to parse.
    Message records;
    if (!message.empty()) {
        try {
            records = parse_message(message);
        } catch (const FormatError &e) {
            // FormatError is neither a TagError nor a ReaderError, so labelled() would let it
            // through unchanged; the tag's label is added by hand.
            throw FormatError("the " + tag.label() +
                              ": its message does not parse: " + e.what());
        }
    }
    // The length passed on is that of the raw message in bytes, not the number of records.
    return "{\"tag\": " + tag_json(tag, message.size()) +
           ",\n \"records\": " + message_json(records) + "}";
}

} // namespace corvex::ndef
