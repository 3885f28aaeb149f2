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
#include "telnet.hpp"
#include "transport.hpp"

namespace corvex {

// Why the call in progress on a reader failed: the header's reason codes.
enum class Reason : std::uint8_t {
#define CORVEX_REASON_ENUM_(name, value, text) name = (value),
    CORVEX_REASON_CODES(CORVEX_REASON_ENUM_)
#undef CORVEX_REASON_ENUM_
};

// What the library knows of the line behind a reader's port: where the
// decoder stands (kept from byte to byte for as long as the line is
// watched, so that no byte inside a frame is ever taken for a start), and
// whether a late reply may still be on its way.
struct Line {
    ReceiveState receive{};
    // An exchange ended without its reply at `failed_at`: the reply may
    // still come, so the next exchange first lets the line settle.
    bool unsettled = false;
    // The port was closed and opened again while unsettled: what arrived in
    // between was lost, so nothing tells where a frame stands until the
    // line has been quiet for as long as a frame may pause.
    bool uncertain = false;
    bool heard_while_uncertain = false;
    std::int64_t failed_at = 0;  // CLOCK_MONOTONIC, nanoseconds
    std::int64_t last_input = 0; // the last byte read, where it matters
};

// What "the same device" is across a close and an open, for the line
// history (line_history.hpp): a terminal's device number, or a network
// reader's name as given (by a 64-bit digest of it: a collision only makes
// an open settle when it need not). Both 0: nothing is remembered (an
// adopted socket).
struct LineIdentity {
    dev_t device = 0;
    std::uint64_t address = 0;

    bool known() const { return device != 0 || address != 0; }
    bool operator==(const LineIdentity &) const = default;
};

struct Reader {
    constexpr Reader(std::uint8_t slot_index, int *port_at,
                     std::uint8_t *frame_buf, std::uint8_t *send_mirror,
                     std::uint8_t *decode_buf, std::uint8_t *reply_buf)
        : index(slot_index), port(port_at), frame(frame_buf),
          mirror(send_mirror), decode(decode_buf), reply(reply_buf) {}
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // 0 for the default port, 1 .. CORVEX_MAX_READERS for the slots.
    const std::uint8_t index;
    // Where the descriptor and the frames live.
    int *const port;            // fd, or the opened reader's own
    std::uint8_t *const frame;  // CORVEX_MAX_FRAME, the last request frame
    std::uint8_t *const mirror; // cSendBuf for the default port, else null
    std::uint8_t *const decode; // CORVEX_RECE_BUF_SIZE, decoder scratch
    std::uint8_t *const reply;  // CORVEX_RECE_BUF_SIZE, last accepted reply

    // Held for the whole of a call; everything below but the atomics is
    // touched only under it.
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

    Line line{};
    std::size_t request_length = 0; // 0 also after a wiped request
    std::size_t reply_length = 0;
    Reason reason = Reason::CORVEX_REASON_NONE; // of the call in progress

    // How the port's bytes travel (transport.hpp).
    const Transport *transport = &kTerminal;
    // The port as it was opened: the device it drives, under which a closed
    // port's unsettled line is remembered; st_dev and st_ino tell a
    // descriptor the application has closed behind the library's back (and
    // perhaps reused) from the library's own.
    LineIdentity identity{};
    dev_t port_dev = 0;
    ino_t port_inode = 0;
    // The name and speed the port was last opened with, for corvex_reopen
    // (the name empty when it did not fit).
    char name[CORVEX_MAX_PORT_NAME + 1] = {};
    int baud = 0;
    // A descriptor a transport's open has made and open_port has not yet
    // made the port (-1: none); touched under DescriptorChange.
    int opening = -1;
    // What opening the port changed of the adapter's latency, put back when
    // the library closes it.
    LatencyChange latency{};
    // The Telnet session of an RFC 2217 port.
    telnet::Session telnet{};

    // Wakes a waiting exchange (an eventfd). Made with the reader's first
    // port or watched descriptor and closed only in a forked child (which
    // forgets it before closing it), so that a cancel, which may come from
    // a signal handler at any moment, never writes into a descriptor that
    // has since been closed and reused.
    std::atomic<int> wake{-1};
    // The reader's wait set (epoll): the wake-up descriptor, the port while
    // it is open (`watched`, -1 when none) and the caller's watched
    // descriptor (`watch`, -1 when none). Made with `wake` and kept as
    // long, so that the port is registered once per open instead of once
    // per wait. Touched only under the lock.
    int waits = -1;
    int watched = -1;
    int watch = -1;
    // Cancels count up; a call honours those counted after it began
    // (cancel_base), so a cancel made while no call ran affects none.
    // cancels_drained is the count up to which the eventfd was read.
    std::atomic<unsigned> cancels{0};
    unsigned cancels_drained = 0;
    unsigned cancel_base = 0;
    // How many rfClosePort, rfInitCom, closePort or corvex_close calls are
    // taking the port away or replacing it; while any is, a call about to
    // start gives up instead of starting an exchange.
    std::atomic<int> closing{0};

    // For an opened reader: its number while it is open, 0 while free, -1
    // while it is being opened or closed. Unused for the default port.
    std::atomic<int> number{0};
};

// The default port: fd, cSendBuf, cReceDataBuf and cReceBuf.
Reader &default_reader();

// Calls `visit(reader)` for the default port and every slot.
template <class Visit> void for_each_reader(Visit &&visit);

// The reader `icdev` names: the default port for 0, negative numbers and
// numbers never handed out; an opened reader for its number; nullptr for a
// number handed out and since closed. Lock-free, async-signal-safe.
Reader *find_reader(int icdev);

// The reader whose port is the descriptor `port` (also one being opened or
// closed), or nullptr.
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

// The slots, for what a forked child must forget.
Reader *slots_begin();
Reader *slots_end();

template <class Visit> void for_each_reader(Visit &&visit) {
    visit(default_reader());
    for (Reader *slot = slots_begin(); slot != slots_end(); ++slot) {
        visit(*slot);
    }
}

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

// The reason a result code gives by itself (-2, -4, -5, -6, -8, -9).
Reason reason_of_result(int result);

// What a call on a reader leaves for corvex_last_error: the calling
// thread's reason for that reader (none after a success). `number` is the
// reader's number, 0 for the default port.
void note_result(const Reader &r, int number, int result);
// For a number handed out and since closed, which names no slot.
void note_closed_number(int number);

// Runs `call(reader)` on the reader `icdev` names, holding its lock, and
// returns what it returns; -4 when the number names no reader any more
// (closed, or being closed). The result and its reason are noted for
// corvex_last_error.
template <class Call> int with_reader(int icdev, Call &&call) {
    Reader *reader = find_reader(icdev);
    if (reader == nullptr) {
        note_closed_number(icdev);
        return CORVEX_ERR_NO_PORT;
    }
    const int number = reader->index == 0 ? 0 : icdev;
    const CallGuard guard(*reader, icdev);
    int result = CORVEX_ERR_NO_PORT;
    if (!guard.still_addressed()) {
        reader->reason = Reason::CORVEX_REASON_NO_PORT;
    } else {
        result = call(*reader);
    }
    note_result(*reader, number, result);
    return result;
}

// The same for the calls that only look at what a reader keeps: nothing is
// noted, so they leave corvex_last_error as the last real call left it.
template <class Look> int look_at_reader(int icdev, Look &&look) {
    Reader *reader = find_reader(icdev);
    if (reader == nullptr) {
        return CORVEX_ERR_NO_PORT;
    }
    const CallGuard guard(*reader, icdev);
    if (!guard.still_addressed()) {
        return CORVEX_ERR_NO_PORT;
    }
    return look(*reader);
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
inline constexpr std::uint64_t kWatchEvent = 2;

// A descriptor 0 is never a port (0 means none): `port` moved out of the
// way (a close-on-exec duplicate), or as it is when it is not 0; -1 when
// no duplicate can be made.
int off_descriptor_zero(int port);

// Makes `r`'s wake-up descriptor and wait set if it has none yet; false
// when the system refuses one.
bool make_wait_set(Reader &r);

// Opens the port `name` names at `baud` for `r` through its transport
// (transport_for; a terminal: exclusive lock, 8N1, the exact speed also for
// 14400 and 28800), makes it the reader's port and registers it in the
// reader's wait set. The line's history comes back with the device: a port
// closed while its line was unsettled leaves it unsettled when the same
// device is opened again, by this reader or another. Returns the
// descriptor, or 0 with nothing held.
int open_port(Reader &r, const char *name, int baud);

// Makes the caller's descriptor `port` the port of `r` (corvex_open_fd): a
// terminal locked, non-blocking and set to 8N1 at `baud` (the exact speed
// also for 14400 and 28800) with low latency asked for, as open_port sets
// it; a stream socket as it is, with the raw TCP transport. The reader has
// no name to be reopened by. Returns the descriptor, or 0 with the
// descriptor still the caller's (a terminal's settings may have changed).
int adopt_port(Reader &r, int port, int baud);

// Lets go of `r`'s port without closing it: the port is 0 afterwards, and
// what configuring it changed of its latency is put back (an adopted port
// whose open failed stays the caller's).
void forget_port(Reader &r);

// Whether the descriptor `port` is still the port the library opened for
// `r`, and not a file the application has since opened under its number.
bool holds_port(const Reader &r, int port);

// Closes `r`'s port if it is still the one the library opened; returns 0,
// or 1 when close failed or it was no longer the library's. The reader's
// port is 0 afterwards either way, and an unsettled line is remembered for
// the device.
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
