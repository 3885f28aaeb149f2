// ndef_find.hpp - the tags `corvex ndef` works on, found in a fixed order:
// Type 2 (Ultralight, NTAG), then Type 5 (ISO 15693), then Type 4 (the
// Type A CPU card, then the Type B one), then MIFARE Classic. Each is
// activated from a fresh field and handed to the NDEF module's reader
// access, which asks it for its capability container or directory.
#pragma once

#include "reader_calls.hpp"
#include "session.hpp"

#include "reader_tag.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvex::tool {

enum class TagType { type2, type5, type4, classic };

// "Type 2", ..., "MIFARE Classic".
std::string type_name(TagType type);
// What --type takes: "2", "4", "5", "classic"; nullopt for another word.
std::optional<TagType> type_named(std::string_view word);

struct FoundTag {
    TagType type = TagType::type2;
    std::string uid;     // hex as labelled (ISO 15693: E0 first); may be empty
    std::string address; // "ISO 14443-4 A" for a Type 4 tag
    // In this order: the tag's access tells `calls` of every call.
    std::unique_ptr<SessionCalls> calls;
    std::unique_ptr<ndef::ReaderTag> held;
    ndef::Tag *tag = nullptr;

    // "Type 2 tag NTAG215, UID 046e215a9b3480", "MIFARE Classic 1K, UID
    // a1b2c3d4"
    std::string label();
};

// The tag types in the order they are tried, or just `only`.
std::vector<TagType> tag_types(std::optional<TagType> only);

// Every tag of `type` that answers, activated, its container read on the
// first use of `tag->info()`; the last one found stays activated. `keys`:
// a Type 2 tag's password, the keys for a blank Classic card's format.
std::vector<FoundTag> find_tags(Session &session, TagType type,
                                const ndef::TagKeys &keys = {});

} // namespace corvex::tool
