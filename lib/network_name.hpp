// network_name.hpp - the names of readers on the network, as corvex_open
// takes them: tcp://HOST:PORT (raw bytes) and rfc2217://HOST:PORT (Telnet
// with the COM-PORT option). HOST is a name, a dotted IPv4 address or an
// IPv6 address in brackets; PORT is 1 to 65535 in decimal. Nothing may
// follow the port: no path, no query, no user. Pure: no I/O, no heap.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

enum class Scheme : std::uint8_t { none, tcp, rfc2217 };

inline constexpr std::size_t kMaxHostName = 253;

struct NetworkName {
    Scheme scheme = Scheme::none;
    char host[kMaxHostName + 1] = {}; // without the brackets of IPv6
    char port[6] = {};                // decimal, as given
};

// The scheme `name` begins with (none for a path).
Scheme scheme_of(const char *name);

// Splits a name of a network scheme; false when it is not one of the
// forms above (a path is not).
bool parse_network_name(const char *name, NetworkName &out);

// A name of a network scheme that is not one of the forms above: refused
// before anything is opened.
bool malformed_network_name(const char *name);

// The digest a network reader is known by across a close and an open: the
// name as given, byte for byte (FNV-1a, never 0).
std::uint64_t name_digest(const char *name);

} // namespace corvex
