// device_name.hpp - the reader's DEVICENAME from reader.conf: the serial
// port's path, optionally followed by ":SPEED" (the line speed in baud,
// 19200 when absent). Only a suffix of digits after the last colon is a
// speed, so paths such as /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-
// port0 stay whole. Pure: no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvex::pcsc {

inline constexpr int default_line_speed = 19200;

struct DeviceName {
    std::string path;
    int speed = default_line_speed;
};

// nullopt for an empty path or a speed the reader has no code for.
std::optional<DeviceName> parse_device_name(std::string_view text);

} // namespace corvex::pcsc
