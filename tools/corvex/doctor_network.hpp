// doctor_network.hpp - what stands between the tool and a reader on the
// network (tcp://HOST:PORT, rfc2217://HOST:PORT), found out the way the
// library reaches it: the name resolved, a TCP connection to each address,
// and, for rfc2217://, the far side's Telnet answers: whether it agrees to
// the COM-PORT option, its signature, and the speed and framing it sets its
// port to when asked for --baud 8N1. A raw tcp:// port cannot be asked
// anything; one that greets with Telnet is a Telnet port.
//
// Connecting is not free: a serial server that lets a new client take over
// (ser2net's kickolduser) ends the connection of whoever uses the port.
#pragma once

#include "session.hpp"

#include <optional>
#include <string>
#include <vector>

namespace corvex::tool {

struct NetworkCheck {
    enum class Level { ok, warn, fail };
    Level level = Level::ok;
    std::string text;
};

// Whether `port` is a network name (it may still be malformed).
bool network_port(const std::string &port);

// The checks of the network port `url` at `baud`, in order; the first
// failure ends them.
std::vector<NetworkCheck> network_checks(const std::string &url, int baud);

// Why corvex_open of `url` failed, when a check says: its first failure.
std::optional<std::string> network_failure_hint(const std::string &url,
                                                int baud);

// `corvex doctor` for a network port: the checks, and with `probe` the
// reader asked for the line-speed command. The exit status.
int run_network_doctor(const Options &options, bool probe);

} // namespace corvex::tool
