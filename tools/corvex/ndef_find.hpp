// ndef_find.hpp - the tags `corvex ndef` works on, found in a fixed order:
// Type 2 (Ultralight, NTAG), then Type 5 (ISO 15693), then Type 4 (the
// Type A CPU card, then the Type B one). Each is activated from a fresh
// field and handed to the NDEF module's reader access, which asks it for
// its capability container.
#pragma once

#include "reader_calls.hpp"
#include "session.hpp"

#include "reader_tag.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvex::tool {

struct FoundTag {
    int type = 0;        // 2, 4 or 5
    std::string uid;     // hex as labelled (ISO 15693: E0 first); may be empty
    std::string address; // "ISO 14443-4 A" for a Type 4 tag
    // In this order: the tag's access tells `calls` of every call.
    std::unique_ptr<SessionCalls> calls;
    std::unique_ptr<ndef::ReaderTag> held;
    ndef::Tag *tag = nullptr;

    // "Type 2 tag NTAG215, UID 046e215a9b3480"
    std::string label();
};

// The tag types in the order they are tried, or just `only`.
std::vector<int> tag_types(std::optional<int> only);

// Every tag of `type` that answers, activated, its container read on the
// first use of `tag->info()`; the last one found stays activated. A Type 2
// tag is authenticated with `password` (4 bytes) before it is read.
std::vector<FoundTag> find_tags(Session &session, int type,
                                const std::optional<Bytes> &password = {});

} // namespace corvex::tool
