// network_connect.hpp - reaching the far side of a network reader, for the
// TCP and RFC 2217 transports: the host resolved, and a TCP connection made
// within a stated time.
//
// Resolving: a numeric address (IPv4, or IPv6 in brackets) is taken as it
// is, with neither the resolver nor the heap. A host name goes through
// getaddrinfo, once, at open: that blocks for as long as the system's
// resolver takes (with glibc, up to the `timeout` of resolv.conf, 5 s by
// default, for each of its `attempts`, 2, and each name server) and cannot
// be cancelled; it is the one place the library uses the heap.
//
// Connecting: the addresses are tried in the resolver's order, all of them
// within kConnectTimeout of the first attempt; the wait ends at once on a
// cancel of the reader, a handled signal and its watched descriptor.
#pragma once

#include <cstdint>

#include "clock.hpp"
#include "network_name.hpp"
#include "reader.hpp"

namespace corvex {

inline constexpr std::int64_t kConnectTimeout = 5000 * kNanosPerMilli;

// A connected TCP socket to `name`'s host and port, non-blocking,
// close-on-exec, with Nagle's delay off, recorded in r.opening; 0 when
// none could be made, with r.reason set when a wait ended it (timed out,
// cancelled, interrupted) and nothing held. Makes r's wait set first, so
// that a cancel reaches the wait.
int connect_network(Reader &r, const NetworkName &name);

// Closes a socket connect_network made whose open is given up.
void close_opening(Reader &r, int socket);

} // namespace corvex
