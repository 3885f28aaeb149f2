// log.cpp - forwarding to pcscd's log_msg when the process has one.
#include "log.hpp"

#include <cstdarg>
#include <cstdio>

// pcscd's, declared weak so the driver also loads into processes that have
// none (its tests); the priorities are debuglog.h's PCSC_LOG_* values.
extern "C" void log_msg(const int priority, const char *fmt, ...)
    __attribute__((weak, format(printf, 2, 3)));

namespace corvex::pcsc {

void ifd_log(LogPriority priority, const char *format, ...) {
    if (log_msg == nullptr) {
        return;
    }
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_msg(priority, "corvex_ifd: %s", line);
}

} // namespace corvex::pcsc
