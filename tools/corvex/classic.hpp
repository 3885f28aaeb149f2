// classic.hpp - `corvex classic`: MIFARE Classic cards block by block (read,
// write, value operations) and whole, to and from the common binary image
// (every block in order, sector trailers included), each sector opened
// with the keys given.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

// `args` follows "classic"; the port options are already parsed.
int run_classic(const Options &options, const std::vector<std::string> &args);
void print_classic_help();

} // namespace corvex::tool
