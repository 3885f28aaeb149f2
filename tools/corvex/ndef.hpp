// ndef.hpp - `corvex ndef read|write|format`: the NDEF message of the first
// NDEF tag in the field (Type 2, then Type 5, then Type 4, or the type
// --type names), read for people, for scripts or as bytes, replaced by a
// URI, a text, a MIME record or a message from a file, and blank Type 2 and
// Type 5 tags formatted.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

int run_ndef(const Options &options, const std::vector<std::string> &args);
void print_ndef_help();

} // namespace corvex::tool
