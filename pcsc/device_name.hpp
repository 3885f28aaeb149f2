// device_name.hpp - the reader's DEVICENAME from reader.conf, in one of two
// forms that cannot be taken for each other:
//
//   PATH[:SPEED]                      a serial port, e.g. /dev/ttyUSB0:57600
//   tcp://HOST:PORT[/baud=SPEED]      a reader on the network, as
//   rfc2217://HOST:PORT[/baud=SPEED]  corvex_open takes it
//
// SPEED is the line speed in baud (19200 when absent). A name that begins
// with tcp:// or rfc2217:// is a network name: its last colon is the TCP
// port's, never a speed, and its speed comes only from "/baud=", the one
// thing that may follow the port (a query's "?" would be the natural mark,
// but pcscd's reader.conf refuses it). In a path only a suffix of digits
// after the last colon is a speed, so paths such as /dev/serial/by-path/
// pci-0000:00:14.0-usb-0:2:1.0-port0 stay whole. Pure: no I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvex::pcsc {

inline constexpr int default_line_speed = 19200;

struct DeviceName {
    std::string path; // what corvex_open is given: the path, or the URL
    int speed = default_line_speed;
    bool network = false; // a tcp:// or rfc2217:// name
};

// nullopt for an empty path, a speed the reader has no code for, or a
// network name with anything else after its port.
std::optional<DeviceName> parse_device_name(std::string_view text);

} // namespace corvex::pcsc
