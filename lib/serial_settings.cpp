// serial_settings.cpp - raw mode, size, parity, stop bits and speed.
#include "serial_settings.hpp"

#include "corvex.h"

namespace corvex {

// Computes a port's terminal settings in memory: raw mode is laid over a copy of the current
// settings, then size, parity, stop bits and speed, and the caller's struct is written only after
// each argument check has passed.
speed_t speed_constant(int baud) {
    switch (baud) {
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B19200;
    }
}

int build_line_settings(const termios &current, int baud, int data_bits,
                        int stop_bits, int parity, termios *out) {
    termios t = current;
    t.c_cflag |= CLOCAL | CREAD;
    cfmakeraw(&t);
    // cfmakeraw leaves the size at CS8, and on Linux CS7 ORed into CS8 still reads as CS8, so the
    // size field must be emptied after that call and before the switch.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);

    switch (data_bits) {
    case 7:
        t.c_cflag |= CS7;
        break;
    case 8:
        t.c_cflag |= CS8;
        break;
    default:
        return CORVEX_ERR_PARAM;
    }

    switch (parity) {
    case 'N':
    case 'n':
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB);
        t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
        break;
    case 'E':
    case 'e':
        t.c_cflag |= PARENB;
        t.c_cflag &= ~static_cast<tcflag_t>(PARODD);
        t.c_iflag |= INPCK | ISTRIP;
        break;
    case 'O':
    case 'o':
        t.c_cflag |= PARENB | PARODD;
        t.c_iflag |= INPCK | ISTRIP;
        break;
    case 'S':
    case 's':
        // Space parity is sent as no parity bit; the stop bits below decide
        // CSTOPB.
        t.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB);
        break;
    default:
        return CORVEX_ERR_PARAM;
    }

    switch (stop_bits) {
    case 1:
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
        break;
    case 2:
        t.c_cflag |= CSTOPB;
        break;
    default:
        return CORVEX_ERR_PARAM;
    }

    const speed_t speed = speed_constant(baud);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // With both at zero a read returns at once with whatever has arrived, or with 0 bytes when
    // nothing has, so any waiting must happen outside the read.
    t.c_cc[VTIME] = 0;
    t.c_cc[VMIN] = 0;
    *out = t;
    return CORVEX_OK;
}

} // namespace corvex
