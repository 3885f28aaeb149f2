// ndef.hpp - `corvex ndef read|write|format|erase|lock`: the NDEF message of
// the first NDEF tag in the field (Type 2, then Type 5, then Type 4, then
// MIFARE Classic, or the type --type names), read for people, for scripts
// or as bytes, replaced by records built from the command line or a
// message from a file, erased; blank tags formatted, NDEF ones made
// read-only. Finding the tags and every check are the NDEF module's.
#pragma once

#include "session.hpp"

#include "card_tag.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvex::tool {

// What --type takes: "2", "4", "5", "classic"; nothing for another word.
std::optional<ndef::TagType> tag_type_named(std::string_view word);

int run_ndef(const Options &options, const std::vector<std::string> &args);
void print_ndef_help();

} // namespace corvex::tool
