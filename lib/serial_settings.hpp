// serial_settings.hpp - the terminal settings the library asks a port for,
// built without touching any device so that they can be checked as asked
// (a pseudo-terminal silently keeps CS8 and no parity whatever it is told).
#pragma once

#include <termios.h>

namespace corvex {

// Speed constant for a line speed in bits per second; 19200 for any speed
// the table does not know.
speed_t speed_constant(int baud);

// Builds the settings for `baud`, `data_bits` (7, 8), `stop_bits` (1, 2) and
// `parity` ('N', 'E', 'O', 'S' in either case) on top of `current` into
// `*out`. Returns 0, or CORVEX_ERR_PARAM for an unsupported data-bit count,
// parity letter or stop-bit count (tested in that order), leaving `*out`
// untouched.
int build_line_settings(const termios &current, int baud, int data_bits,
                        int stop_bits, int parity, termios *out);

} // namespace corvex
