// transport_terminal.cpp - a serial port: opened exclusively, 8N1 at a
// speed port and reader agree on, with low latency asked for and put back
// when it closes; plain reads and writes.
#include <sys/stat.h>
#include <unistd.h>

#include "exact_speed.hpp"
#include "fork.hpp"
#include "reader.hpp"
#include "serial_open.hpp"

namespace corvex {
namespace {

int open_terminal(Reader &r, const char *path, int baud) {
    // serial_set_parity's table has no 14400 or 28800 and would leave the
    // port at 19200 while the reader is told otherwise.
    const bool exact = baud == 14400 || baud == 28800;
    const DescriptorChange change;
    const int port = open_serial(path, baud, 8, 1, 'N', &r.latency);
    if (port <= 0) {
        return 0;
    }
    if (exact && !set_exact_speed(port, static_cast<unsigned>(baud))) {
        put_latency_back(port, r.latency);
        close(port);
        return 0;
    }
    r.opening = port;
    return port;
}

ssize_t read_terminal(Reader &, int port, std::uint8_t *buf, std::size_t size) {
    return read(port, buf, size);
}

ssize_t write_terminal(Reader &, int port, const std::uint8_t *bytes,
                       std::size_t length) {
    return write(port, bytes, length);
}

int close_terminal(Reader &r, int port) {
    put_latency_back(port, r.latency);
    return close(port);
}

} // namespace

constinit const Transport kTerminal = {open_terminal, read_terminal,
                                       write_terminal, close_terminal};

} // namespace corvex
