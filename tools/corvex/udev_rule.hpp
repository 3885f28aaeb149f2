// udev_rule.hpp - the udev rule of the reader behind a port: the shipped
// template (tools/udev/70-corvex-reader.rules) filled in with the USB
// adapter the kernel has behind that port, for `corvex doctor`.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace corvex::tool {

// The USB device a serial port sits on, as sysfs describes it.
struct UsbAdapter {
    std::string vendor;  // idVendor, "0403"
    std::string product; // idProduct, "6001"
    std::string serial;  // empty when the adapter has none
    std::string place;   // the device's name on the bus, "1-1.2"
};

// The adapter behind the character device `device` (its st_rdev), found
// through /sys/dev/char; nothing when the device is not on USB (a
// pseudo-terminal, a built-in UART).
std::optional<UsbAdapter> usb_adapter(dev_t device);

// The template's rule lines for this adapter: matched by its serial
// number, or by its place on the bus when it has none. Values from the
// device that a rule cannot hold as they are (quotes, glob characters,
// anything outside a plain name) are matched by '?' in their place, so
// that no device can write a rule of its own into what is printed.
std::string udev_rule(const UsbAdapter &adapter);

// Doctor's "udev rule" section for `port`.
void print_udev_rule(const std::string &port);

} // namespace corvex::tool
