// record.hpp - NDEF messages at the record level: the header flags, the
// type name format, type, ID and payload of each record, and the message
// rules (MB on the first record, ME on the last, nothing after it). Short
// and long records both parse; chunked records are refused, since no tag
// message needs them and their reassembly is where parsers go wrong.
//
//   header  MB ME CF SR IL TNF(3)
//   TYPE LENGTH         1 byte
//   PAYLOAD LENGTH      1 byte (SR) or 4 bytes, most significant first
//   ID LENGTH           1 byte, only with IL
//   TYPE, ID, PAYLOAD
#pragma once

#include "bytes.hpp"

#include <string_view>

namespace corvex::ndef {

enum class Tnf : std::uint8_t {
    empty = 0,
    well_known = 1,
    media = 2,        // a MIME media type (RFC 2046)
    absolute_uri = 3, // the type is a URI (RFC 3986)
    external = 4,     // "domain:type"
    unknown = 5,
    unchanged = 6, // only inside a chunked record
    reserved = 7,  // read as unknown, as the NDEF rules ask
};

struct Record {
    Tnf tnf = Tnf::empty;
    Bytes type;
    Bytes id;
    Bytes payload;

    bool operator==(const Record &) const = default;
};

using Message = std::vector<Record>;

// "well-known", "media", ...: the names the JSON form uses.
std::string_view tnf_name(Tnf tnf);

// Splits `bytes` into records. Throws FormatError naming the record and
// the rule it breaks; an empty input is not a message either.
Message parse_message(View bytes);

// The message's bytes: MB on the first record, ME on the last, the short
// form wherever the payload is under 256 bytes. Throws FormatError for a
// record the parser would refuse (an empty list included).
Bytes build_message(const Message &message);

Record make_record(Tnf tnf, std::string_view type, Bytes payload);

// A MIME record ("text/vcard", ...); throws FormatError for a type that is
// not 1 to 255 visible ASCII characters with a '/'.
Record mime_record(std::string_view type, Bytes data);

} // namespace corvex::ndef
