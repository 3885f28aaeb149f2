// transceive.cpp - the exchange loop: settle after a failure, write the
// whole frame, then wait, read and decode until the request's own reply is
// in, each wait bounded as transceive.hpp describes. One wait watches the
// port and the reader's wake-up descriptor, so a cancel costs a clean
// exchange no system call: epoll_pwait2 on the reader's set where the port
// is registered there, else ppoll on both.
#include "transceive.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace corvex {
namespace {

constexpr std::size_t kReadChunk = 250;
constexpr std::int64_t kNanosPerSecond = 1000 * kNanosPerMilli;

std::int64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

enum class Woken : std::uint8_t { port, timed_out, cancelled, failed };

// Kernels before 5.11 lack epoll_pwait2; the first wait that finds out
// sends every later one to ppoll.
std::atomic<bool> g_epoll_pwait2_missing{false};

// One wait on the port (`port_events`) and the wake-up descriptor (`woken`);
// the result as ppoll gives it.
int wait_once(Reader &r, int port, short events, const timespec &timeout,
              short &port_events, bool &woken) {
    if (events == POLLIN && port == r.watched &&
        !g_epoll_pwait2_missing.load(std::memory_order_relaxed)) {
        epoll_event got[2];
        const int ready = epoll_pwait2(r.waits, got, 2, &timeout, nullptr);
        if (ready < 0 && errno == ENOSYS) {
            g_epoll_pwait2_missing.store(true, std::memory_order_relaxed);
            return wait_once(r, port, events, timeout, port_events, woken);
        }
        for (int i = 0; i < ready; ++i) {
            if (got[i].data.u64 == kWakeEvent) {
                woken = true;
            } else {
                // EPOLLIN, EPOLLERR and EPOLLHUP have poll's values.
                port_events = static_cast<short>(got[i].events);
            }
        }
        return ready;
    }
    pollfd p[2] = {{port, events, 0}, {r.wake.load(), POLLIN, 0}};
    const nfds_t watched = p[1].fd >= 0 ? 2 : 1;
    const int ready = ppoll(p, watched, &timeout, nullptr);
    port_events = p[0].revents;
    woken = watched == 2 && p[1].revents != 0;
    return ready;
}

// Waits for `events` on `port` until the moment `until`. A cancel made since
// the call began ends the wait, and so does a signal: a caller may use
// either to get out of a long wait.
Woken wait(Reader &r, int port, short events, std::int64_t until,
           short &revents) {
    for (;;) {
        const std::int64_t left = until - now();
        if (left <= 0) {
            return Woken::timed_out;
        }
        const timespec timeout{static_cast<time_t>(left / kNanosPerSecond),
                               static_cast<long>(left % kNanosPerSecond)};
        short port_events = 0;
        bool woken = false;
        const int ready =
            wait_once(r, port, events, timeout, port_events, woken);
        if (ready < 0) {
            return Woken::failed;
        }
        if (ready == 0) {
            return Woken::timed_out;
        }
        if (woken) {
            if (cancelled_since_begin(r)) {
                return Woken::cancelled;
            }
            if (port_events == 0) {
                continue; // woken by a cancel older than this call
            }
        }
        revents = port_events;
        return Woken::port;
    }
}

// Asking costs less than a flush, which on some drivers also wakes the far
// side; the queue is nearly always empty.
void discard_queued_input(int port) {
    int queued = 0;
    if (ioctl(port, FIONREAD, &queued) != 0 || queued > 0) {
        (void)tcflush(port, TCIFLUSH);
    }
}

// Writes the whole frame. A port that pushes back is waited for, as long as
// it drains within the gap time-out; any other failure ends the exchange
// before a truncated frame can confuse the reader further.
bool write_whole(Reader &r, int port, const std::uint8_t *bytes,
                 std::size_t length, std::int64_t limit) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = write(port, bytes + done, length - done);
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
            if (wait(r, port, POLLOUT, until, revents) != Woken::port ||
                (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// Discards input until kSettle has passed since the failure and the line
// has then been quiet for kSettleQuiet. False when it does not settle
// within `limit`, is cancelled, or the device went away.
bool settle(Reader &r, int port, std::int64_t limit) {
    const std::int64_t failed_at = r.failed_at;
    std::int64_t last_input = failed_at;
    std::uint8_t scratch[kReadChunk];
    for (;;) {
        const std::int64_t settled =
            std::max(failed_at + kSettle, last_input + kSettleQuiet);
        if (settled > limit) {
            return false; // a line that never falls quiet
        }
        short revents = 0;
        const Woken w = wait(r, port, POLLIN, settled, revents);
        if (w == Woken::timed_out) {
            return true;
        }
        if (w != Woken::port || (revents & POLLIN) == 0) {
            return false;
        }
        const ssize_t got = read(port, scratch, sizeof scratch);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        last_input = now();
    }
}

} // namespace

std::size_t frame_request(Reader &r, std::uint8_t code,
                          const std::uint8_t *payload, std::size_t n) {
    // The encoder refuses, writing nothing, what does not fit.
    const std::size_t length =
        encode_request(code, payload, n, r.send, CORVEX_SEND_BUF_SIZE);
    if (length == 0) {
        return 0;
    }
    std::memset(r.send + length, 0, CORVEX_SEND_BUF_SIZE - length);
    std::memset(r.decode, 0, CORVEX_RECE_BUF_SIZE);
    r.request_length = length;
    return length;
}

void forget_line_history(Reader &r) {
    r.receive = ReceiveState{};
    r.unsettled = false;
}

int transceive(Reader &r, int port, std::uint8_t code,
               const std::uint8_t *frame, std::size_t length,
               std::uint8_t *dest, int *dest_length) {
    const std::int64_t limit = now() + kExchangeLimit;
    const auto fail = [&r] {
        r.unsettled = true;
        r.failed_at = now();
        return CORVEX_ERR_LINK;
    };
    if (r.unsettled) {
        if (!settle(r, port, limit)) {
            return fail();
        }
        r.unsettled = false;
    }
    // Input queued before the request goes out answers no request of ours.
    discard_queued_input(port);
    if (!write_whole(r, port, frame, length, limit)) {
        return fail();
    }
    reset_for_exchange(r.receive);

    const std::int64_t sent = now();
    std::int64_t frame_input = sent; // last input inside an open frame
    std::uint8_t chunk[kReadChunk];
    for (;;) {
        // Noise outside a frame never extends the wait; a frame that is
        // open may trickle in, gap by gap.
        const bool open = r.receive.g_cPackageStarted != 0;
        const std::int64_t until =
            std::min((open ? frame_input : sent) + kGapTimeout, limit);
        short revents = 0;
        if (wait(r, port, POLLIN, until, revents) != Woken::port ||
            (revents & POLLIN) == 0) {
            return fail(); // time-out, cancel, signal, hang-up or error
        }
        const ssize_t got = read(port, chunk, sizeof chunk);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            return fail(); // readable yet nothing to read: the device is gone
        }
        bool framed = false;
        for (ssize_t i = 0; i < got; ++i) {
            framed = framed || r.receive.g_cPackageStarted != 0;
            std::size_t accepted = 0;
            const Verdict v =
                decode_byte(r.receive, r.decode, chunk[i], accepted);
            framed = framed || r.receive.g_cPackageStarted != 0;
            if (v == Verdict::more) {
                continue;
            }
            if (v == Verdict::rejected) {
                if (dest_length != nullptr) {
                    *dest_length = 0;
                }
                return fail();
            }
            if (r.decode[kReplyCodeAt] != code) {
                continue; // another request's reply: not ours to take
            }
            std::memcpy(dest, r.decode, accepted);
            if (dest_length != nullptr) {
                *dest_length = static_cast<int>(accepted);
            }
            if (dest == r.reply) {
                r.reply_length = accepted;
            }
            // Bytes behind the frame in this chunk are dropped.
            return CORVEX_OK;
        }
        if (framed) {
            frame_input = now();
        }
    }
}

} // namespace corvex
