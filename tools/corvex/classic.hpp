// classic.hpp - `corvex classic dump|restore`: a whole MIFARE Classic 1K or
// 4K card to and from the common binary image (1024 or 4096 bytes, every
// block in order, sector trailers included), sector by sector.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

// `args` follows "classic"; the port options are already parsed.
int run_classic(const Options &options, const std::vector<std::string> &args);
void print_classic_help();

} // namespace corvex::tool
