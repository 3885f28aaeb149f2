// ndef.hpp - `corvex ndef read|write|format|erase|lock`: the NDEF message of
// the first NDEF tag in the field (Type 2, then Type 5, then Type 4, or the
// type --type names), read for people, for scripts or as bytes, replaced by
// records built from the command line or a message from a file, erased;
// blank Type 2 and Type 5 tags formatted, NDEF ones made read-only.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

int run_ndef(const Options &options, const std::vector<std::string> &args);
void print_ndef_help();

} // namespace corvex::tool
