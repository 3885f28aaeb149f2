// doctor_latency.hpp - what `corvex doctor` says of a port's latency: the
// adapter behind it (chip and driver), its latency timer, whether low
// latency is on, and the udev rule or setserial line that makes it
// permanent. The facts come from the port's sysfs entries
// (/sys/dev/char/MAJOR:MINOR/...), read without opening the port; whether
// low latency is on, only from a descriptor the library opened (--probe).
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvex::tool {

struct AdapterFacts {
    std::string driver;       // ftdi_sio, ch341-uart, serial8250, ...
    std::string usb_id;       // vendor:product, when it sits on USB
    std::string product;      // the USB device's own name
    std::optional<int> timer; // latency_timer, ms
    bool serial_core = false; // a UART of the kernel's serial core
};

// The facts of the character device `device`.
AdapterFacts adapter_facts(dev_t device);

struct Finding {
    bool warning = false;
    std::string text;
};

// What the facts say for the port `port`.
std::vector<Finding> latency_findings(const std::string &port,
                                      const AdapterFacts &facts);

// What the port the library holds as `descriptor` shows: low latency on,
// or why it is not. Read again, the timer may be the library's 1 ms.
Finding low_latency_finding(int descriptor, const AdapterFacts &facts,
                            dev_t device);

} // namespace corvex::tool
