// describe.hpp - records for people and for scripts: the lines that
// `corvex ndef read` prints per record, and the JSON object per record
// that its --json form and the C entry point give.
#pragma once

#include "record.hpp"

#include <string>

namespace corvex::ndef {

// "record 1: URI https://example.org/", with further lines indented by two
// blanks; every line ends in '\n'. Text from the tag is made printable.
std::string describe_record(const Record &record, std::size_t number);

// One JSON object per record; the payload's hex is left out where it holds
// a secret (a Wi-Fi network key).
std::string record_json(const Record &record);
// "[{...},{...}]"
std::string message_json(const Message &message);

} // namespace corvex::ndef
