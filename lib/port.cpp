// port.cpp - a reader's port from open to close, whatever its transport:
// the open, the wake-up descriptor and wait set, and a close that never
// touches a descriptor that is no longer the library's.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exact_speed.hpp"
#include "fork.hpp"
#include "line_history.hpp"
#include "network_name.hpp"
#include "reader.hpp"
#include "serial_open.hpp"

#include <cstring>

namespace corvex {

bool speed_without_code(int baud) {
    return baud == 2400 || baud == 4800;
}

std::uint8_t speed_code(int baud) {
    switch (baud) {
#define CORVEX_SPEED_CASE_(speed, code)                                        \
    case speed:                                                                \
        return code;
        CORVEX_LINE_SPEEDS(CORVEX_SPEED_CASE_)
#undef CORVEX_SPEED_CASE_
    default:
        return CORVEX_DEFAULT_SPEED_CODE;
    }
}

int off_descriptor_zero(int port) {
    if (port != 0) {
        return port;
    }
    const int moved = fcntl(port, F_DUPFD_CLOEXEC, 1);
    close(port);
    return moved;
}

bool make_wait_set(Reader &r) {
    if (r.wake.load() < 0) {
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) {
            return false;
        }
        r.wake.store(wake);
    }
    if (r.waits < 0) {
        const int waits = epoll_create1(EPOLL_CLOEXEC);
        epoll_event woken{};
        woken.events = EPOLLIN;
        woken.data.u64 = kWakeEvent;
        if (waits < 0 ||
            epoll_ctl(waits, EPOLL_CTL_ADD, r.wake.load(), &woken) != 0) {
            if (waits >= 0) {
                close(waits);
            }
            return false;
        }
        r.waits = waits;
    }
    return true;
}

const Transport &transport_for(const char *name) {
    switch (scheme_of(name)) {
    case Scheme::tcp:
        return kTcp;
    case Scheme::rfc2217:
        return kRfc2217;
    case Scheme::none:
        break;
    }
    return kTerminal;
}

namespace {

// Makes `port` the reader's port and registers it in the wait set. Call
// under DescriptorChange, with the wait set made.
void publish_port(Reader &r, int port, const Transport &transport,
                  const struct stat &identity, const LineIdentity &line) {
    // A port epoll refuses is still waited for, with ppoll.
    epoll_event readable{};
    readable.events = EPOLLIN;
    readable.data.u64 = kPortEvent;
    r.watched =
        epoll_ctl(r.waits, EPOLL_CTL_ADD, port, &readable) == 0 ? port : -1;
    r.transport = &transport;
    r.identity = line;
    r.port_dev = identity.st_dev;
    r.port_inode = identity.st_ino;
    recall_line(r, r.identity);
    set_port(r, port);
}

// Whether a reader other than `r` has the network reader `identity` open:
// a terminal's exclusive lock keeps a second open off it, a network name
// is kept to one reader here (the far side may take a second connection
// for a new client and drop the first). Call under DescriptorChange.
bool held_by_another(const Reader &r, const LineIdentity &identity) {
    bool held = false;
    for_each_reader([&](const Reader &other) {
        held = held || (&other != &r && port_of(other) > 0 &&
                        other.identity == identity);
    });
    return held;
}

} // namespace

int open_port(Reader &r, const char *name, int baud) {
    // Kept before the open, as given, so that a failed open can be tried
    // again; a name that does not fit is not kept.
    if (name != r.name) {
        const std::size_t length = strnlen(name, sizeof r.name);
        const std::size_t kept = length < sizeof r.name ? length : 0;
        std::memcpy(r.name, name, kept);
        r.name[kept] = '\0';
    }
    r.baud = baud;
    const Transport &transport = transport_for(name);
    const bool networked = &transport != &kTerminal;
    const LineIdentity named{0, networked ? name_digest(name) : 0};
    if (networked) {
        const DescriptorChange change;
        if (held_by_another(r, named)) {
            return 0;
        }
    }
    const int port = transport.open(r, name, baud);
    if (port <= 0) {
        return 0;
    }
    const DescriptorChange change;
    r.opening = -1;
    struct stat identity {};
    if (fstat(port, &identity) != 0 || !make_wait_set(r) ||
        (networked && held_by_another(r, named))) {
        (void)transport.close(r, port);
        return 0;
    }
    publish_port(r, port, transport, identity,
                 networked ? named : LineIdentity{identity.st_rdev, 0});
    return port;
}

int adopt_port(Reader &r, int port, int baud) {
    // No name to open it again by: corvex_reopen leaves it alone.
    r.name[0] = '\0';
    r.baud = baud;
    struct stat identity {};
    if (fstat(port, &identity) != 0) {
        return 0;
    }
    const bool terminal = isatty(port) == 1;
    if (terminal) {
        const bool exact = baud == 14400 || baud == 28800;
        const int flags = fcntl(port, F_GETFL);
        // A terminal is driven as corvex_open drives one: exclusive,
        // non-blocking, 8N1 at the speed.
        if (flags < 0 || fcntl(port, F_SETFL, flags | O_NONBLOCK) != 0 ||
            flock(port, LOCK_EX | LOCK_NB) != 0 ||
            configure_serial(port, baud, 8, 1, 'N', &r.latency) != CORVEX_OK ||
            (exact && !set_exact_speed(port, static_cast<unsigned>(baud)))) {
            put_latency_back(port, r.latency);
            return 0;
        }
    }
    const DescriptorChange change;
    if (!make_wait_set(r)) {
        put_latency_back(port, r.latency);
        return 0;
    }
    publish_port(r, port, terminal ? kTerminal : kTcp, identity,
                 terminal ? LineIdentity{identity.st_rdev, 0} : LineIdentity{});
    return port;
}

void forget_port(Reader &r) {
    const int port = port_of(r);
    if (port <= 0) {
        return;
    }
    const DescriptorChange change;
    set_port(r, 0);
    if (r.watched == port) {
        (void)epoll_ctl(r.waits, EPOLL_CTL_DEL, port, nullptr);
    }
    r.watched = -1;
    put_latency_back(port, r.latency);
}

bool holds_port(const Reader &r, int port) {
    struct stat identity {};
    return fstat(port, &identity) == 0 && identity.st_dev == r.port_dev &&
           identity.st_ino == r.port_inode;
}

int release_port(Reader &r) {
    const int port = port_of(r);
    if (port <= 0) {
        return CORVEX_OK;
    }
    const DescriptorChange change;
    set_port(r, 0);
    remember_line(r);
    if (r.watched == port) {
        // Fails harmlessly when the descriptor was closed behind the
        // library's back: closing it already took it out of the set.
        (void)epoll_ctl(r.waits, EPOLL_CTL_DEL, port, nullptr);
    }
    r.watched = -1;
    if (!holds_port(r, port)) {
        // Closed (and perhaps reopened as something else) behind the
        // library's back: not the library's to close any more, nor to
        // change.
        r.latency = LatencyChange{};
        return CORVEX_CLOSE_FAILED;
    }
    return r.transport->close(r, port) == 0 ? CORVEX_OK : CORVEX_CLOSE_FAILED;
}

int close_reader_port(Reader &r) {
    const PortChange change(r);
    return release_port(r);
}

} // namespace corvex
