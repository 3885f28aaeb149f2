// watch.hpp - `corvex watch`: the cards arriving in the field (and the SAM
// slot) and leaving it, one line or one JSON object per event, until
// interrupted; optionally a command run for each arrival.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

int run_watch(const Options &options, const std::vector<std::string> &args);
void print_watch_help();

} // namespace corvex::tool
