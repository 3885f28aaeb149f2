// serial_driver.hpp - the latency settings of a USB-serial driver, for a
// pseudo-terminal that has none. The test program interposes `ioctl`
// (TIOCGSERIAL, TIOCSSERIAL) and `open` (the port's sysfs latency_timer),
// so that the shared library's calls for the one port a test names land in
// serial_driver.cpp; every other descriptor and path goes to the kernel.
#pragma once

#include <optional>
#include <string>

namespace linktest {

struct SerialDriver {
    enum class Flags {
        none,    // no serial settings at all (ENOTTY), as a pseudo-terminal
        refused, // read, but TIOCSSERIAL is refused (EPERM)
        taken,   // read and set, as ftdi_sio does
    };
    Flags flags = Flags::none;
    bool low_latency = false; // ASYNC_LOW_LATENCY
    // The latency_timer attribute in ms; nothing: the port has none.
    std::optional<int> timer;
    bool timer_writable = true;
};

inline bool operator==(const SerialDriver &a, const SerialDriver &b) {
    return a.flags == b.flags && a.low_latency == b.low_latency &&
           a.timer == b.timer && a.timer_writable == b.timer_writable;
}

// Plays `driver` for the terminal at `port` (found by its device number)
// until stop_driver(); `scratch` is a directory for the timer's file.
void play_driver(const std::string &port, const SerialDriver &driver,
                 const std::string &scratch);
// The driver's settings as they are now.
SerialDriver driver_now();
// Someone else sets the timer while the library holds the port.
void set_timer(int ms);
void stop_driver();

} // namespace linktest
