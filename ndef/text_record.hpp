// text_record.hpp - the Text record (well-known type "T"): a status byte
// (bit 7 set: UTF-16, bits 5-0: the language code's length), the IANA
// language code in ASCII, then the text in UTF-8 or UTF-16.
#pragma once

#include "record.hpp"

#include <string>
#include <string_view>

namespace corvex::ndef {

struct TextContent {
    std::string language;
    std::string text; // UTF-8, whatever the record's encoding
    bool utf16 = false;
};

// Throws FormatError for a language code past the payload, UTF-16 of an odd
// length or with a broken surrogate, or UTF-8 that is not.
TextContent decode_text(View payload);

// A UTF-8 Text record. `language` is 1 to 63 characters of letters, digits
// and '-' ("en", "de-CH"); throws FormatError otherwise, or for text that
// is not UTF-8.
Record text_record(std::string_view text, std::string_view language);

} // namespace corvex::ndef
