// port.cpp - a reader's port from open to close: the exclusive open at a
// speed port and reader agree on, the wake-up descriptor, and a close that
// never touches a descriptor that is no longer the library's.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "exact_speed.hpp"
#include "fork.hpp"
#include "line_history.hpp"
#include "reader.hpp"
#include "serial_open.hpp"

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

namespace {

// Closes a port open_port gave up on, with what its open changed put back.
int abandon(Reader &r, int port) {
    put_latency_back(port, r.latency);
    close(port);
    return 0;
}

} // namespace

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

int open_port(Reader &r, const char *path, int baud) {
    // serial_set_parity's table has no 14400 or 28800 and would leave the
    // port at 19200 while the reader is told otherwise.
    const bool exact = baud == 14400 || baud == 28800;
    const DescriptorChange change;
    const int port = open_serial(path, baud, 8, 1, 'N', &r.latency);
    if (port <= 0) {
        return 0;
    }
    struct stat identity {};
    if ((exact && !set_exact_speed(port, static_cast<unsigned>(baud))) ||
        fstat(port, &identity) != 0 || !make_wait_set(r)) {
        return abandon(r, port);
    }
    // A port epoll refuses is still waited for, with ppoll.
    epoll_event readable{};
    readable.events = EPOLLIN;
    readable.data.u64 = kPortEvent;
    r.watched =
        epoll_ctl(r.waits, EPOLL_CTL_ADD, port, &readable) == 0 ? port : -1;
    r.device = identity.st_rdev;
    r.port_dev = identity.st_dev;
    r.port_inode = identity.st_ino;
    recall_line(r, identity.st_rdev);
    set_port(r, port);
    return port;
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
    put_latency_back(port, r.latency);
    return close(port) == 0 ? CORVEX_OK : CORVEX_CLOSE_FAILED;
}

int close_reader_port(Reader &r) {
    const PortChange change(r);
    return release_port(r);
}

} // namespace corvex
