// reader_words.hpp - libcorvex's result codes, reasons and status bytes in
// the header's words, for the messages of a call that failed: the NDEF
// module's reader access and the tool say them the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvex::ndef {

// "CORVEX_ERR_STATUS (-6): the reader reported a failure (status byte)".
std::string result_text(int result);
// "status byte 03 (denied: ...)", as the reader documents the byte.
std::string status_text(std::uint8_t status);
// What a CORVEX_REASON_* value says ("the device went away: ...").
std::string reason_text(int reason);

// "rfULWrite: CORVEX_ERR_STATUS (-6): ...; status byte 03 (...)": a call
// that gave `result`, with the status byte behind a -6 and the reason of a
// link failure.
std::string call_failure_text(std::string_view function, int result,
                              std::uint8_t status, int reason);

// Whether `result` is the card's answer (the reader's refusal, a reply of
// the wrong length, the card not answering) rather than a failure of the
// reader, the port or the line.
bool card_answered(int result);

} // namespace corvex::ndef
