// speed_fault.hpp - makes the driver refuse or round the exact line speeds
// (termios2) that rfInitCom sets for 14400 and 28800. A pseudo-terminal
// takes any speed, so the test program interposes `ioctl`: the shared
// library's call lands in speed_fault.cpp first, and everything but the
// termios2 requests (and those too while no fault is set) goes straight to
// the kernel. Kept apart because termios2 cannot share a file with
// <termios.h>.
#pragma once

namespace linktest {

enum class SpeedFault {
    none,
    refused,    // setting the speed fails
    kept_5_off, // the driver keeps a speed 5% above the one asked for
    kept_1_off, // ... 1% above it, close enough for a UART
};

void set_speed_fault(SpeedFault fault);

} // namespace linktest
