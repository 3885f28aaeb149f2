// status_word.hpp - what a card's status word (SW1 SW2, the last two bytes
// of an APDU response) says, after ISO/IEC 7816-4: "success", "file or
// application not found", "wrong length", ...
#pragma once

#include <cstdint>
#include <string>

namespace corvex::tool {

std::string status_word_meaning(std::uint8_t sw1, std::uint8_t sw2);

} // namespace corvex::tool
