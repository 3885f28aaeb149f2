// serial_open.hpp - openCom and serial_set_parity as the library's own ports
// use them: the same, with a record of what asking for low latency changed,
// so that closing the port puts it back (low_latency.hpp).
#pragma once

#include "low_latency.hpp"

namespace corvex {

// serial_set_parity; `change` as for ask_for_low_latency.
int configure_serial(int port, int baud, int data_bits, int stop_bits,
                     int parity, LatencyChange *change);

// openCom; `change` as for ask_for_low_latency. A port that fails after
// the change is put back before it is closed.
int open_serial(const char *path, int baud, int data_bits, int stop_bits,
                int parity, LatencyChange *change);

} // namespace corvex
