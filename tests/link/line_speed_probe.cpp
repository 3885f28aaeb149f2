// line_speed_probe.cpp - reads a port's speed through termios2, which also
// reports speeds outside the Bxxx table.
#include "line_speed_probe.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace linktest {

unsigned port_bits_per_second(int port) {
    termios2 t{};
    return ioctl(port, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}

} // namespace linktest
