// doctor.hpp - `corvex doctor`: what stands between this user and the
// reader. It lists the serial ports the kernel has (from sysfs, without
// opening any), then checks the chosen port: there, a terminal, open to this
// user, not held by another process, no service known to grab adapters in
// the way, and with --probe a reader answering on it.
#pragma once

#include "session.hpp"

#include <string>
#include <vector>

namespace corvex::tool {

int run_doctor(const Options &options, const std::vector<std::string> &args);
void print_doctor_help();

} // namespace corvex::tool
