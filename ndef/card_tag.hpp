// card_tag.hpp - the card layer's cards as NDEF tags: the tag type of a
// card that corvex_scan found, the tags of each type in the field, the
// first NDEF tag in one fixed order, and a tag's message read and written
// with every check first. The tool and the C entry points (and the Python
// package through them) take this one path, with the same words for what
// went wrong: "the Type 2 tag NTAG215, UID 046e215a9b3480: ...".
#pragma once

#include "reader_tag.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvex::ndef {

enum class TagType { type2, type5, type4, classic };

// "Type 2", "Type 5", "Type 4", "MIFARE Classic".
std::string type_name(TagType type);

// The tag types in the order the first NDEF tag is looked for: Type 2
// (Ultralight, NTAG), Type 5 (ISO 15693), Type 4 (the Type A card, then
// the Type B one), MIFARE Classic; or just `only`.
std::vector<TagType> tag_types(std::optional<TagType> only = {});

// No card answered: no card of the tag types in the field at all, or not
// the card asked for (it left, or another one answers in its place).
struct NoTag : TagError {
    using TagError::TagError;
};

// The card is no NDEF tag: a kind of card without an NDEF mapping, a blank
// tag, or other data where its container goes.
struct NotNdef : TagError {
    using TagError::TagError;
};

// The tag type of a card, or nothing for a card without an NDEF mapping
// (ST SRI, FeliCa, a MIFARE Classic Mini, an Ultralight without a 7-byte
// UID...).
std::optional<TagType> tag_type(const corvex_card &card);

// One card of the card layer as the NDEF tag of reader `icdev`, left as its
// activation left it: the tag's calls go to it from here on.
class CardTag {
  public:
    CardTag(int icdev, const corvex_card &card, TagType type,
            CallObserver &observer, TagKeys keys);

    const corvex_card &card() const { return card_; }
    TagType type() const { return type_; }
    Tag &tag() { return held_->tag(); }

    // The tag's container, read on first use (Tag::info), failures
    // labelled.
    const TagInfo &info();
    // "Type 2 tag NTAG215, UID 046e215a9b3480", "Type 4 tag (ISO 14443-4
    // B, PUPI 11223344), NDEF file e104 of 2048 bytes", "MIFARE Classic 1K,
    // UID a1b2c3d4": the product once info() has read it. Makes no call.
    std::string label() const;
    // The UID in hex as tags are labelled (empty for a Type 4 tag, whose
    // address says what it has), and for a Type 4 tag how it was reached
    // ("ISO 14443-4 A", "ISO 14443-4 B, PUPI 11223344").
    std::string uid() const;
    std::string address() const;
    // "the <label> is blank (...)", "the <label> holds no NDEF": what the
    // search says of a tag that is no NDEF tag. After info().
    std::string not_ndef_text();

    // Runs `operation`, a TagError or ReaderError out of it given again
    // with "the <label>: " before its text.
    template <class Operation> decltype(auto) labelled(Operation &&operation) {
        try {
            return operation();
        } catch (const NoTag &) {
            throw;
        } catch (const NotNdef &) {
            throw;
        } catch (const TagError &e) {
            throw TagError(prefix() + e.what());
        } catch (const ReaderError &e) {
            throw ReaderError(prefix() + e.what());
        }
    }

  private:
    std::string prefix() const { return "the " + label() + ": "; }

    corvex_card card_;
    TagType type_;
    std::unique_ptr<ReaderTag> held_;
    std::string product_; // once info() has read it
};

// The NDEF tag of `card`, brought back by the card layer first
// (corvex_activate; an Ultralight or NTAG that anticollision found is
// selected again by the reader's Ultralight probe). Throws NotNdef for a
// card without an NDEF mapping, NoTag when it does not answer as the same
// card, ReaderError when the reader fails, std::invalid_argument for a
// card no scan filled in.
CardTag activated_tag(int icdev, const corvex_card &card,
                      CallObserver &observer, TagKeys keys = {});

// The cards of `type` in the field, each found by the one probe that
// reaches it (corvex_scan); the last one stays activated. A Type B card is
// looked for only when the Type A card is no NDEF tag (activating it takes
// the other out of the field). Throws ReaderError.
std::vector<CardTag> find_tags(int icdev, TagType type, CallObserver &observer,
                               const TagKeys &keys = {});

// The first tag with an NDEF container, in the order of tag_types(only).
// A container that makes no sense ends the search: that tag's TagError.
// NoTag("no NDEF tag in the field[ of Type N]") when no card of the types
// answered; NotNdef with what was found instead ("...; found:\n  the ...
// is blank (...)").
CardTag first_ndef_tag(int icdev, std::optional<TagType> only,
                       CallObserver &observer, const TagKeys &keys = {});

// The message of an NDEF tag (empty for an empty message); NotNdef for a
// blank or foreign tag.
Bytes read_message(CardTag &tag);

// Writes `message`, an NDEF message or none (empty), after checking
// everything the write touches; NotNdef for a blank or foreign tag,
// FormatError (nothing sent) for bytes that are no NDEF message.
void write_message(CardTag &tag, View message);

// The tag as `corvex ndef read --json` shows it, with a message of
// `message_length` bytes: {"type": ..., "product": ..., "uid": ...,
// "address": ..., "version": ..., "capacity": ..., "writable": ...,
// "read_only_reason": ..., "notes": [...], "message_length": ...}.
std::string tag_json(CardTag &tag, std::size_t message_length);

// {"tag": <tag_json>,\n "records": <message_json>}: what `corvex ndef read
// --json` prints for `message`, read from `tag`. FormatError "the <label>:
// its message does not parse: ..." for a message that does not.
std::string read_json(CardTag &tag, View message);

} // namespace corvex::ndef
