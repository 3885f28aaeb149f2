// uri.hpp - the URI record (well-known type "U"): one byte naming a prefix
// from the NFC Forum abbreviation table, then the rest of the URI in UTF-8.
#pragma once

#include "record.hpp"

#include <string>
#include <string_view>

namespace corvex::ndef {

// The URI in full; throws FormatError for an empty payload, a prefix code
// the table does not have, or text that is not UTF-8.
std::string decode_uri(View payload);

// A URI record with the longest prefix of the table that `uri` starts with;
// throws FormatError for an empty URI or one that is not UTF-8.
Record uri_record(std::string_view uri);

} // namespace corvex::ndef
