// speed_fault.cpp - the `ioctl` interposer of speed_fault.hpp.
#include "speed_fault.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>

namespace {

// Replaces `ioctl` for the test process and alters what two termios2 requests report, depending on
// one shared atomic fault. set_speed_fault stores the fault; the interposer loads it once per
// call, so a call sees one setting throughout.
std::atomic<linktest::SpeedFault> g_fault{linktest::SpeedFault::none};

// Integer arithmetic: 14400 at 5% gives 15120, 28800 at 1% gives 29088. Anything but kept_5_off
// takes the 1% branch, so the caller checks the fault first.
unsigned kept(unsigned asked, linktest::SpeedFault fault) {
    return fault == linktest::SpeedFault::kept_5_off ? asked + asked / 20
                                                     : asked + asked / 100;
}

} // namespace

extern "C" int ioctl(int d, unsigned long request, ...) noexcept {
    va_list args;
    va_start(args, request);
    void *arg = va_arg(args, void *);
    va_end(args);
    const linktest::SpeedFault fault = g_fault.load();
    if (fault == linktest::SpeedFault::refused && request == TCSETS2) {
        errno = EINVAL;
        return -1;
    }
    const long r = syscall(SYS_ioctl, d, request, arg);
    if (r == 0 && request == TCGETS2 &&
        (fault == linktest::SpeedFault::kept_5_off ||
         fault == linktest::SpeedFault::kept_1_off)) {
        // The kernel holds the exact speed; the rounding shows only to a caller that reads it
        // back.
        auto *t = static_cast<termios2 *>(arg);
        t->c_ispeed = kept(t->c_ispeed, fault);
        t->c_ospeed = kept(t->c_ospeed, fault);
    }
    return static_cast<int>(r);
}

namespace linktest {

void set_speed_fault(SpeedFault fault) {
    g_fault = fault;
}

} // namespace linktest
