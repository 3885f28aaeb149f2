// ntag_protect.hpp - `corvex ntag protect|unprotect`: the password of the
// NTAG or Ultralight EV1 in the field, what it guards (from which page,
// reads too), and taking it away again. The NDEF module does the work and
// its checks; this parses the options and says what was done.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

// `args` after "ntag": "protect ..." or "unprotect ...".
int run_ntag_password(const Options &options,
                      const std::vector<std::string> &args);
// The lines `corvex help ntag` gives these two commands.
extern const char *const kNtagPasswordUsage;
extern const char *const kNtagPasswordHelp;

} // namespace corvex::tool
