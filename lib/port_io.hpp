// port_io.hpp - a reader's port as the exchange loop uses it: what is
// queued, writing a frame whole, and waiting for input and reading it.
// These few functions are all the exchange loop does with a port; the
// bytes go through the port's transport (transport.hpp).
//
// Every wait also ends on a cancel made since the call began, on a signal
// whose handler ran while it waited, and on the caller's watched
// descriptor becoming readable. A stop and continue of the process, or a
// signal without a handler, does not end it: the waits are ppoll calls,
// which the kernel restarts unless a handler ran. On the reader's own port
// the one ppoll is on the reader's epoll set, which holds the port from
// open to close, the wake-up and the watched descriptor, so a clean
// exchange waits with one call whatever else is watched.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader.hpp"

namespace corvex {

enum class Woke : std::uint8_t {
    ready,       // input was read, or the port may be written
    timed_out,   // the moment given passed first
    cancelled,   // corvex_cancel, or the port is being taken away
    interrupted, // a handled signal, or the watched descriptor
    gone,        // hang-up, end of file or a read error
    failed,      // the wait itself failed
};

// The reason a wait that did not end `ready` gives a failed call.
Reason reason_for(Woke woke);

// The descriptor an exchange runs on, whether it is the port registered in
// the reader's wait set (SendReceData may be given another), and its
// transport: the reader's for its own port, a terminal's for any other
// descriptor.
struct Port {
    int fd;
    bool in_wait_set;
    const Transport *transport;
};

Port port_for(const Reader &r, int fd);

// One wait on the descriptor `fd` alone for `events`, with the reader's
// wake-up and watched descriptor beside it, until the moment `until`;
// `ready` only for an event on `fd`, whose events are in `revents`. For
// descriptors that are not (yet) in the reader's wait set.
Woke wait_for(Reader &r, int fd, short events, std::int64_t until,
              short &revents);

// Bytes queued for reading on the port; 0 when none, or when the port
// cannot tell (the write that follows then finds out what is wrong).
std::size_t queued_input(const Port &p);

// Reads up to `size` bytes already queued, without waiting; 0 when none.
std::size_t read_queued(Reader &r, const Port &p, std::uint8_t *buf,
                        std::size_t size);

struct Received {
    Woke how;
    std::size_t count; // bytes read into the buffer, when `how` is ready
};

// Waits until input arrives, at the moment `until` at the latest, and reads
// up to `size` bytes of it.
Received receive(Reader &r, const Port &p, std::int64_t until,
                 std::uint8_t *buf, std::size_t size);

// Writes `length` bytes whole. A port that pushes back is waited for, each
// time until kGapTimeout has passed or `limit` comes; `ready` when all went
// out, else why not (`gone` for a write the port refused).
Woke send_whole(Reader &r, const Port &p, const std::uint8_t *bytes,
                std::size_t length, std::int64_t limit);

} // namespace corvex
