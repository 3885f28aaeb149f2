// ndef_content.hpp - what the virtual NDEF tags hold when the simulator
// starts: the messages are written out here byte by byte, apart from any
// NDEF code of the tool, so that a test reading them through the tool
// checks the tool against an independent copy.
#pragma once

#include "../protocol.hpp"

#include <string_view>

namespace corvex::sim {

enum class NdefContent {
    blank, // no capability container: `corvex ndef format` prepares it
    empty, // a container and an empty NDEF message, as tags ship
    url,   // one URI record: https://example.org/corvex
    text,  // one Text record: "Hello, corvex!" in English
};

// The message for `content` (nothing for blank and empty).
Bytes ndef_message(NdefContent content);

// The TLV area of a Type 2 or Type 5 tag holding that message: the NDEF
// TLV (03, its one-byte length, the message) and a terminator.
Bytes ndef_tlvs(NdefContent content);

// "url" and so on; false for another word.
bool parse_ndef_content(std::string_view word, NdefContent &out);

} // namespace corvex::sim
