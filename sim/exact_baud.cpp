// exact_baud.cpp - TCGETS2 and TCSETS2 with BOTHER.
#include "exact_baud.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace corvex::sim {

bool set_baud(int fd, unsigned baud) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) {
        return false;
    }
    // Both speed fields have to be emptied first, or old bits would mix with BOTHER, which tells
    // the kernel to take c_ispeed and c_ospeed as plain numbers.
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &t) == 0;
}

unsigned read_baud(int fd) {
    termios2 t{};
    return ioctl(fd, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}

} // namespace corvex::sim
