// ntag_image.hpp - `corvex ntag dump|restore FILE`: the pages of a MIFARE
// Ultralight or NTAG card to a file (4 bytes a page, every page in order)
// and back. A restore writes only the user pages, and only those that
// differ: the UID, lock and capability-container pages before them and the
// lock and configuration pages after them (password included) are kept as
// the card has them, since writing those can lock a card for good.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

int run_ntag(const Options &options, const std::vector<std::string> &args);
void print_ntag_help();

} // namespace corvex::tool
