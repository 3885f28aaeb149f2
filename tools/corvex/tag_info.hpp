// tag_info.hpp - `corvex tag info`: what a Type 2 or Type 5 tag is and how
// it is set, for people (a table) or scripts (--json): memory map,
// capability container, lock state, password settings (AUTH0, ACCESS), the
// NFC counter and the originality signature where the chip has them. The
// NDEF module reads the tag; this prints.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

int run_tag(const Options &options, const std::vector<std::string> &args);
void print_tag_help();

} // namespace corvex::tool
