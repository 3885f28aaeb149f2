// port_io.cpp - the waits, reads and writes of an exchange.
#include "port_io.hpp"

#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>

#include "clock.hpp"
#include "transceive.hpp"

namespace corvex {
namespace {

timespec timeout_until(std::int64_t until, std::int64_t at) {
    const std::int64_t left = until - at;
    return {static_cast<time_t>(left / kNanosPerSecond),
            static_cast<long>(left % kNanosPerSecond)};
}

Woke wait_failed() {
    // ppoll comes back with EINTR only when a handler ran.
    return errno == EINTR ? Woke::interrupted : Woke::failed;
}

// One wait on the reader's epoll set. `ready` may also mean that the
// watched descriptor or a stale wake-up woke it: the read that follows
// finds nothing (a raw terminal then reads 0 bytes, not EAGAIN), and
// what_else_woke tells.
Woke wait_in_set(Reader &r, std::int64_t until) {
    const std::int64_t at = now();
    if (until <= at) {
        return Woke::timed_out;
    }
    const timespec timeout = timeout_until(until, at);
    pollfd set{r.waits, POLLIN, 0};
    const int ready = ppoll(&set, 1, &timeout, nullptr);
    if (ready < 0) {
        return wait_failed();
    }
    if (ready == 0) {
        return Woke::timed_out;
    }
    if (r.cancels.load() != r.cancel_base && cancelled_since_begin(r)) {
        return Woke::cancelled;
    }
    return Woke::ready;
}

// The set woke, yet the port had nothing: which other member it was;
// `ready` when none of them, and `port_ready` whether the port itself is
// among what is ready (at its end, a hung-up or failed device).
Woke what_else_woke(Reader &r, bool &port_ready) {
    epoll_event got[3];
    const int ready = epoll_wait(r.waits, got, 3, 0);
    Woke woke = Woke::ready;
    port_ready = false;
    for (int i = 0; i < ready; ++i) {
        if (got[i].data.u64 == kWakeEvent && cancelled_since_begin(r)) {
            return Woke::cancelled;
        }
        if (got[i].data.u64 == kWatchEvent) {
            woke = Woke::interrupted;
        }
        port_ready = port_ready || got[i].data.u64 == kPortEvent;
    }
    return woke;
}

} // namespace

Woke wait_for(Reader &r, int fd, short events, std::int64_t until,
              short &revents) {
    for (;;) {
        const std::int64_t at = now();
        if (until <= at) {
            return Woke::timed_out;
        }
        const timespec timeout = timeout_until(until, at);
        // poll skips negative descriptors.
        pollfd set[3] = {
            {fd, events, 0}, {r.wake.load(), POLLIN, 0}, {r.watch, POLLIN, 0}};
        const int ready = ppoll(set, 3, &timeout, nullptr);
        if (ready < 0) {
            return wait_failed();
        }
        if (ready == 0) {
            return Woke::timed_out;
        }
        if (set[1].revents != 0 && cancelled_since_begin(r)) {
            return Woke::cancelled;
        }
        if (set[2].revents != 0) {
            return Woke::interrupted;
        }
        if (set[0].revents != 0) {
            revents = set[0].revents;
            return Woke::ready;
        }
        // Only a wake-up from a cancel older than this call.
    }
}

Reason reason_for(Woke woke) {
    switch (woke) {
    case Woke::ready:
        return Reason::CORVEX_REASON_NONE;
    case Woke::timed_out:
        return Reason::CORVEX_REASON_TIMED_OUT;
    case Woke::cancelled:
        return Reason::CORVEX_REASON_CANCELLED;
    case Woke::interrupted:
        return Reason::CORVEX_REASON_INTERRUPTED;
    case Woke::gone:
        return Reason::CORVEX_REASON_DEVICE_GONE;
    case Woke::failed:
        return Reason::CORVEX_REASON_WAIT_FAILED;
    }
    return Reason::CORVEX_REASON_WAIT_FAILED;
}

Port port_for(const Reader &r, int fd) {
    const bool own = fd > 0 && fd == port_of(r);
    return {fd, r.waits >= 0 && fd == r.watched,
            own ? r.transport : &kTerminal};
}

std::size_t queued_input(const Port &p) {
    int queued = 0;
    if (ioctl(p.fd, FIONREAD, &queued) != 0 || queued < 0) {
        return 0;
    }
    return static_cast<std::size_t>(queued);
}

std::size_t read_queued(Reader &r, const Port &p, std::uint8_t *buf,
                        std::size_t size) {
    const ssize_t got = p.transport->read(r, p.fd, buf, size);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

Received receive(Reader &r, const Port &p, std::int64_t until,
                 std::uint8_t *buf, std::size_t size) {
    for (;;) {
        short revents = 0;
        const Woke woke = p.in_wait_set
                              ? wait_in_set(r, until)
                              : wait_for(r, p.fd, POLLIN, until, revents);
        if (woke != Woke::ready) {
            return {woke, 0};
        }
        const ssize_t got = p.transport->read(r, p.fd, buf, size);
        if (got > 0) {
            return {Woke::ready, static_cast<std::size_t>(got)};
        }
        if (got < 0 && errno != EAGAIN && errno != EINTR) {
            return {Woke::gone, 0}; // a read error: hang-up and the like
        }
        bool port_ready = true;
        if (p.in_wait_set) {
            const Woke other = what_else_woke(r, port_ready);
            if (other != Woke::ready) {
                return {other, 0};
            }
        }
        if (got == 0 && port_ready) {
            return {Woke::gone, 0}; // readable, yet at its end
        }
    }
}

Woke send_whole(Reader &r, const Port &p, const std::uint8_t *bytes,
                std::size_t length, std::int64_t limit) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n =
            p.transport->write(r, p.fd, bytes + done, length - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            short revents = 0;
            const std::int64_t until = std::min(now() + kGapTimeout, limit);
            const Woke woke = wait_for(r, p.fd, POLLOUT, until, revents);
            if (woke != Woke::ready) {
                return woke;
            }
            if ((revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return Woke::gone;
            }
            continue;
        }
        return Woke::gone;
    }
    return Woke::ready;
}

} // namespace corvex
