// exact_speed.hpp - line speeds outside the classic Bxxx table (the reader
// knows 14400 and 28800), set through termios2 with BOTHER. This lives in a
// file of its own because the kernel's termios2 header cannot be included
// together with <termios.h>.
#pragma once

namespace corvex {

// Sets input and output speed of the open terminal `port` to exactly `baud`
// bits per second, leaving every other setting as it is. Returns false when
// the driver refuses, or keeps a speed more than 2% away from it.
bool set_exact_speed(int port, unsigned baud);

} // namespace corvex
