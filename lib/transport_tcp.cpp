// transport_tcp.cpp - raw bytes over TCP, as a serial server's raw
// accepter (ser2net's `tcp`) carries them: the line's bytes unchanged both
// ways. No port speed can be set this way: the far side's port keeps the
// speed it was configured with, and only the reader is told the speed.
// Also the transport of an adopted stream socket.
#include <sys/socket.h>
#include <unistd.h>

#include "network_connect.hpp"
#include "reader.hpp"

namespace corvex {
namespace {

int open_tcp(Reader &r, const char *name, int) {
    NetworkName parsed;
    if (!parse_network_name(name, parsed)) {
        return 0;
    }
    return connect_network(r, parsed);
}

ssize_t read_stream(Reader &, int port, std::uint8_t *buf, std::size_t size) {
    return recv(port, buf, size, MSG_DONTWAIT);
}

// A far side that has gone must not raise SIGPIPE in the caller.
ssize_t write_stream(Reader &, int port, const std::uint8_t *bytes,
                     std::size_t length) {
    return send(port, bytes, length, MSG_DONTWAIT | MSG_NOSIGNAL);
}

int close_stream(Reader &, int port) {
    return close(port);
}

} // namespace

constinit const Transport kTcp = {open_tcp, read_stream, write_stream,
                                  close_stream};

} // namespace corvex
