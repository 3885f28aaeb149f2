// library_call.hpp - the one-to-one subcommands: one library function per
// run, its arguments in the header's order, its reply data printed.
#pragma once

#include "catalogue.hpp"
#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

int run_library_call(const Options &options, const Subcommand &row,
                     const std::vector<std::string> &args);
void print_library_call_help(const Subcommand &row);

} // namespace corvex::tool
