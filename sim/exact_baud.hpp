// exact_baud.hpp - a terminal's line speed in bits per second, any speed
// (14400 and 28800 too, which the termios B table lacks), through termios2.
// In a file of its own: the kernel's termios2 header cannot be included
// together with <termios.h>.
#pragma once

namespace corvex::sim {

// Sets input and output speed of the terminal `fd` to `baud`, leaving every
// other setting; false when the driver refuses.
bool set_baud(int fd, unsigned baud);

// The output speed the terminal `fd` runs at (0 when it cannot be read).
unsigned read_baud(int fd);

} // namespace corvex::sim
