// exact_speed.cpp - termios2 speeds (see exact_speed.hpp).
#include "exact_speed.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace corvex {
namespace {

bool close_enough(speed_t kept, unsigned wanted) {
    const unsigned long off = kept > wanted ? kept - wanted : wanted - kept;
    return off * 50 <= wanted;
}

} // namespace

bool set_exact_speed(int port, unsigned baud) {
    termios2 t{};
    if (ioctl(port, TCGETS2, &t) != 0) {
        return false;
    }
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    if (ioctl(port, TCSETS2, &t) != 0) {
        return false;
    }
    // Drivers round to what their clock can do and report what they kept.
    // A UART copes with a speed up to about 2% off; further off, the reader
    // would not understand a byte, and a refusal is the honest answer.
    termios2 kept{};
    return ioctl(port, TCGETS2, &kept) == 0 &&
           close_enough(kept.c_ospeed, baud) &&
           close_enough(kept.c_ispeed, baud);
}

} // namespace corvex
