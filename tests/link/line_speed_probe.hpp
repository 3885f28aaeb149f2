// line_speed_probe.hpp - a port's speed in bits per second, whichever way it
// was set. Kept apart because termios2 cannot share a file with
// <termios.h>.
#pragma once

namespace linktest {

unsigned port_bits_per_second(int port);

} // namespace linktest
