// decode.hpp - `corvex decode HEX...`: one frame captured on the line,
// request or reply, explained field by field. No port is opened.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

int run_decode(const Options &options, const std::vector<std::string> &args);
void print_decode_help();

} // namespace corvex::tool
