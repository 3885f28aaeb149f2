// log.hpp - the driver's log lines, through pcscd's own debug channel
// (log_msg, which pcscd exports to the drivers it loads). Loaded anywhere
// else, the driver logs nothing. Log lines name cards, slots and failures;
// never a key, never APDU data.
#pragma once

namespace corvex::pcsc {

enum LogPriority { log_debug = 0, log_info = 1, log_error = 2 };

void ifd_log(LogPriority priority, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

} // namespace corvex::pcsc
