// reader.hpp - everything one reader needs for its exchanges, and the table
// that maps the `icdev` every command function takes to a reader.
//
// The default port (the one rfInitCom opens) writes into the exported
// globals fd, cSendBuf, cReceBuf and cReceDataBuf exactly as it always has;
// a reader opened with corvex_open has buffers of its own. Nothing mutable
// is shared between two readers, so calls on different readers never wait
// for each other; calls on one reader are serialised by its lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <pthread.h>
#include <sys/types.h>

#include "corvex.h"
#include "frame_codec.hpp"
#include "low_latency.hpp"

namespace corvex {

struct Reader {
    constexpr Reader(int *port_at, std::uint8_t *send_buf,
                     std::uint8_t *decode_buf, std::uint8_t *reply_buf)
        : port(port_at), send(send_buf), decode(decode_buf), reply(reply_buf) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // Where the descriptor and the frames live.
    int *const port;            // fd, or the opened reader's own
    std::uint8_t *const send;   // CORVEX_SEND_BUF_SIZE, the request frame
    std::uint8_t *const decode; // CORVEX_RECE_BUF_SIZE, decoder scratch
    std::uint8_t *const reply;  // CORVEX_RECE_BUF_SIZE, last accepted reply

    // Held for the whole of a call; everything below but the atomics is
    // touched only under it.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

    ReceiveState receive{};
    std::size_t request_length = 0; // 0 also after a wiped request
    std::size_t reply_length = 0;

    // An exchange that ended without its reply may still get it late. The
    // next exchange first lets the line settle from that moment on.
    bool unsettled = false;
    std::int64_t failed_at = 0; // CLOCK_MONOTONIC, nanoseconds

    // The port as it was opened, so that a descriptor the application has
    // closed behind the library's back (and perhaps reused) is never closed
    // again by it.
    dev_t port_device = 0;
    ino_t port_inode = 0;
    // What opening the port changed of the adapter's latency, put back when
    // the library closes it.
    LatencyChange latency{};

    // Wakes a waiting exchange (an eventfd). Created with the reader's first
    // port and never closed, so that a cancel, which may come from a signal
    // handler at any moment, can never write into a descriptor that has
    // since been closed and reused.
    std::atomic<int> wake{-1};
    // The port and `wake` in one epoll set, created with `wake` and kept as
    // long: the port is registered once per open instead of on every wait,
    // which makes the wait on two descriptors cost what a poll of the port
    // alone costs. `watched` is the port registered there (-1 when none);
    // both are touched only under the lock.
    int waits = -1;
    int watched = -1;
    // Cancels count up; a call honours those counted after it began
    // (cancel_base), so a cancel made while no call ran affects none.
    // cancels_drained is the count up to which the eventfd was read.
    std::atomic<unsigned> cancels{0};
    unsigned cancels_drained = 0;
    unsigned cancel_base = 0;
    // Set while rfClosePort, rfInitCom or corvex_close takes the port away,
    // so that a call about to start gives up instead of starting an exchange.
    std::atomic<bool> closing{false};

    // For an opened reader: its number while it is open, 0 while free, -1
    // while it is being opened or closed. Unused for the default port.
    std::atomic<int> number{0};
};

// The default port: fd, cSendBuf, cReceDataBuf and cReceBuf.
Reader &default_reader();

// The reader `icdev` names: the default port for 0, negative numbers and
// numbers never handed out; an opened reader for its number; nullptr for a
// number handed out and since closed. Lock-free, async-signal-safe.
Reader *find_reader(int icdev);

// The reader whose port is the descriptor `port`, or nullptr.
Reader *reader_holding(int port);

// Reader slots for corvex_open. reserve_slot marks a free slot as taken
// (number -1) and returns it, or nullptr when all are taken. publish_slot
// gives a reserved slot the next reader number and returns it (0 when the
// numbers have run out; the slot stays reserved). claim_slot takes the slot
// numbered `number` away from every later lookup (number -1), for closing;
// nullptr when there is none. free_slot makes a reserved slot free again.
Reader *reserve_slot();
int publish_slot(Reader &r);
Reader *claim_slot(int number);
void free_slot(Reader &r);

// Holds a reader's lock for one call, and says whether the call may go on:
// the reader still carries the number it was found under and is not being
// closed.
class CallGuard {
  public:
    CallGuard(Reader &r, int icdev);
    ~CallGuard();
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;

    bool still_addressed() const { return addressed_; }

  private:
    Reader &reader_;
    bool addressed_;
    int cancel_state_;
};

// Runs `call(reader)` on the reader `icdev` names, holding its lock, and
// returns what it returns; -4 when the number names no reader any more
// (closed, or being closed).
template <class Call> int with_reader(int icdev, Call &&call) {
    Reader *reader = find_reader(icdev);
    if (reader == nullptr) {
        return CORVEX_ERR_NO_PORT;
    }
    const CallGuard guard(*reader, icdev);
    if (!guard.still_addressed()) {
        return CORVEX_ERR_NO_PORT;
    }
    return call(*reader);
}

// Holds a reader's lock while its port is taken away or replaced: a wait in
// progress on another thread is cancelled first, and calls about to start
// give up (CallGuard sees `closing`).
class PortChange {
  public:
    explicit PortChange(Reader &r);
    ~PortChange();
    PortChange(const PortChange &) = delete;
    PortChange &operator=(const PortChange &) = delete;

  private:
    Reader &reader_;
    int cancel_state_;
};

// The reader's port descriptor; accesses are atomic so that closePort and
// corvex_cancel may look at it from any thread.
inline int port_of(const Reader &r) {
    return std::atomic_ref<int>(*r.port).load(std::memory_order_relaxed);
}
inline void set_port(Reader &r, int port) {
    std::atomic_ref<int>(*r.port).store(port, std::memory_order_relaxed);
}

// Asks the exchange in progress on `r` to end (async-signal-safe).
void request_cancel(Reader &r);

// Starts a call on `r` (under its lock): cancels made before now are
// dropped. Costs a system call only when such a cancel was made.
void begin_call(Reader &r);

// After the wake-up descriptor became readable: whether a cancel made since
// the call began is among what woke it.
bool cancelled_since_begin(Reader &r);

// What an event of a reader's epoll set stands for.
inline constexpr std::uint64_t kWakeEvent = 0;
inline constexpr std::uint64_t kPortEvent = 1;

// Opens `path` at `baud` for `r` (exclusive lock, 8N1, the exact speed also
// for 14400 and 28800) and makes sure `r` has its wake-up descriptor. Returns
// the descriptor, or 0 with nothing held. The port is registered in the
// reader's epoll set (`waits`) until release_port.
int open_port(Reader &r, const char *path, int baud);

// Whether the descriptor `port` is still the port the library opened for
// `r`, and not a file the application has since opened under its number.
bool holds_port(const Reader &r, int port);

// Closes `r`'s port if it is still the one the library opened; returns 0,
// or 1 when close failed. The reader's port is 0 afterwards either way.
int release_port(Reader &r);

// Takes the port away from `r` even while another thread waits on it: that
// wait is cancelled first, calls about to start give up. Returns what
// release_port returns.
int close_reader_port(Reader &r);

// The line speeds the reader has no code for: refused before any open.
bool speed_without_code(int baud);

// The reader's code for a line speed (19200's for any speed it lacks).
std::uint8_t speed_code(int baud);

} // namespace corvex
