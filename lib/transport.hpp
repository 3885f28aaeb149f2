// transport.hpp - how a reader's bytes travel: a serial terminal, a raw TCP
// stream, or a Telnet connection with the COM-PORT option (RFC 2217). Each
// transport is one table of the operations that differ between them, in a
// file of its own; the exchange loop (transceive.cpp, port_io.cpp) and the
// port lifecycle (port.cpp) are written once over the table.
//
// What the transports share is done once for all of them: every port is a
// descriptor that poll and epoll wait on alike, and FIONREAD counts what is
// queued on each (on a Telnet connection that count includes the Telnet
// bytes, which only makes the reading-away of queued input read once more).
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

namespace corvex {

struct Reader;

struct Transport {
    // Opens the port `name` names at `baud` for `r`, with the line set to
    // 8N1 at that speed where the transport can set it. Called without the
    // descriptor lock: a descriptor it makes is recorded in r.opening while
    // the lock is held (DescriptorChange), so that a fork meanwhile closes
    // it in the child and closePort never takes it for the application's.
    // Waits (a connect, an answer) end on r's cancels, handled signals and
    // watched descriptor, with the reason in r.reason. Returns the
    // descriptor, or 0 with nothing held and r.opening -1.
    int (*open)(Reader &r, const char *name, int baud);
    // Reads up to `size` of the line's bytes without waiting: their count;
    // 0 at the line's end (and, on a raw terminal, when nothing is there);
    // -1 with errno, EAGAIN when nothing came yet.
    ssize_t (*read)(Reader &r, int port, std::uint8_t *buf, std::size_t size);
    // Writes up to `length` of the line's bytes without waiting: how many
    // went; -1 with errno (EAGAIN: the port pushes back).
    ssize_t (*write)(Reader &r, int port, const std::uint8_t *bytes,
                     std::size_t length);
    // Closes a port this transport opened, first putting back what its
    // open changed; 0, or -1 when close failed.
    int (*close)(Reader &r, int port);
};

// The transports: a serial terminal (also any descriptor SendReceData is
// given), raw TCP (also an adopted stream socket), Telnet with the
// COM-PORT option.
extern const Transport kTerminal;
extern const Transport kTcp;
extern const Transport kRfc2217;

// The transport of the port `name`.
const Transport &transport_for(const char *name);

} // namespace corvex
