// apdu.hpp - `corvex apdu`: a CPU card activated (the contactless one, Type
// A or Type B, or the card in the SAM slot) and APDUs sent to it, from the
// command line or line by line from standard input (a session of its own
// when that is a terminal), each response printed with its status word
// explained.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

// "6a82 (file or application not found)": a response, its data and its
// status word.
std::string describe_response(const Bytes &response);

int run_apdu(const Options &options, const std::vector<std::string> &args);
void print_apdu_help();

} // namespace corvex::tool
