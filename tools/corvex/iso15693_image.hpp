// iso15693_image.hpp - `corvex iso15693 dump|restore FILE`: the blocks of an
// ISO 15693 tag to a file (every block in order) and back. The tag's block
// count and size come from its system information; a restore writes only
// the blocks that differ and refuses, before writing any, to change a
// block the tag has locked.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

int run_iso15693(const Options &options, const std::vector<std::string> &args);
void print_iso15693_help();

} // namespace corvex::tool
