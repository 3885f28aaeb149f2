// apdu_status.hpp - status words of ISO 7816-4 in words, for the messages
// of the Type 4 tag.
#pragma once

#include <cstdint>
#include <string>

namespace corvex::ndef {

// "6a82 (file or application not found)"
std::string status_word_text(std::uint16_t sw);

} // namespace corvex::ndef
