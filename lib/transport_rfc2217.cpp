// transport_rfc2217.cpp - a serial port behind a Telnet server with the
// COM-PORT option (RFC 2217; ser2net's telnet(rfc2217) accepter): the
// line's bytes travel with Telnet's escaping both ways, and the far port is
// set to the speed, 8 data bits, no parity and 1 stop bit before the reader
// is told the speed, so that port and reader keep running at the same one.
//
// Opening: connect, offer COM-PORT and ask for BINARY and SUPPRESS-GO-AHEAD
// both ways; once the far side agrees to COM-PORT, request the four
// settings and wait for its answers. Each wait is bounded by kGapTimeout.
// A far side that refuses COM-PORT, does not answer in time, or answers
// another speed or framing (it cannot set the one asked for) is refused:
// the open fails with nothing held. Data that arrives meanwhile is dropped,
// as a serial port's input is at open.
//
// Reading and writing go through telnet.hpp; answers owed to the far side's
// own requests go out with the next read or write, never between the two
// bytes of an escaped data byte 255.
#include <algorithm>
#include <cerrno>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "network_connect.hpp"
#include "port_io.hpp"
#include "reader.hpp"
#include "telnet.hpp"
#include "transceive.hpp"

namespace corvex {
namespace {

using telnet::Session;

// Raw bytes per send: one chunk of data escaped at most doubles.
constexpr std::size_t kRawChunk = 512;

// Sends what `s` owes the far side, as much as goes now; false when the
// connection failed.
bool send_owed(Session &s, int port) {
    if (s.owed_length == 0 || s.half_escape) {
        return true;
    }
    const ssize_t n =
        send(port, s.owed, s.owed_length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        return errno == EAGAIN || errno == EINTR;
    }
    const auto sent = static_cast<std::uint8_t>(n);
    std::copy(s.owed + sent, s.owed + s.owed_length, s.owed);
    s.owed_length = static_cast<std::uint8_t>(s.owed_length - sent);
    return true;
}

// Writes `length` bytes of the negotiation whole, as they are (through the
// raw stream's write, not this transport's escaping one), waiting while the
// socket pushes back; false with r.reason when it cannot.
bool send_all(Reader &r, int port, const std::uint8_t *bytes,
              std::size_t length, std::int64_t until) {
    const Port raw{port, false, &kTcp};
    const Woke woke = send_whole(r, raw, bytes, length, until);
    if (woke != Woke::ready) {
        r.reason = reason_for(woke);
        return false;
    }
    return true;
}

// Reads and takes what the far side sends until `done(session)` holds or
// the moment `until`; false with r.reason otherwise. Data is dropped.
template <class Done>
bool await(Reader &r, int port, std::int64_t until, Done &&done) {
    Session &s = r.telnet;
    std::uint8_t chunk[kRawChunk];
    while (!done(s)) {
        short revents = 0;
        const Woke woke = wait_for(r, port, POLLIN, until, revents);
        if (woke != Woke::ready) {
            r.reason = reason_for(woke);
            return false;
        }
        const ssize_t n = recv(port, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            r.reason = Reason::CORVEX_REASON_DEVICE_GONE;
            return false;
        }
        if (n > 0) {
            (void)telnet::receive(s, chunk, static_cast<std::size_t>(n));
        }
        if (!send_owed(s, port)) {
            r.reason = Reason::CORVEX_REASON_DEVICE_GONE;
            return false;
        }
    }
    return true;
}

bool negotiate(Reader &r, int port, int baud) {
    Session &s = r.telnet;
    s = Session{};
    std::uint8_t out[15 + 4 * 14];
    std::size_t length = telnet::opening(s, out);
    if (!send_all(r, port, out, length, now() + kGapTimeout) ||
        !await(r, port, now() + kGapTimeout,
               [](const Session &t) {
                   return t.com_port_agreed || t.com_port_refused;
               }) ||
        s.com_port_refused) {
        return false;
    }
    // The reader runs 8N1 at this speed; a speed without a code of its own
    // (it gets 19200's) runs at 19200, as the terminal's open runs it.
    const auto speed = static_cast<std::uint32_t>(
        speed_code(baud) == CORVEX_DEFAULT_SPEED_CODE ? 19200 : baud);
    length = telnet::line_settings(speed, out);
    if (!send_all(r, port, out, length, now() + kGapTimeout) ||
        !await(r, port, now() + kGapTimeout, [](const Session &t) {
            constexpr unsigned all = telnet::kLineSettings;
            return t.com_port_refused || (t.answers.answered & all) == all;
        })) {
        return false;
    }
    const telnet::ComPortAnswers &a = s.answers;
    return !s.com_port_refused && a.baud == speed && a.data_size == 8 &&
           a.parity == telnet::kParityNone &&
           a.stop_size == telnet::kOneStopBit;
}

int open_rfc2217(Reader &r, const char *name, int baud) {
    NetworkName parsed;
    if (!parse_network_name(name, parsed)) {
        return 0;
    }
    const int port = connect_network(r, parsed);
    if (port <= 0) {
        return 0;
    }
    if (!negotiate(r, port, baud)) {
        close_opening(r, port);
        return 0;
    }
    return port;
}

ssize_t read_rfc2217(Reader &r, int port, std::uint8_t *buf, std::size_t size) {
    Session &s = r.telnet;
    for (;;) {
        const ssize_t n = recv(port, buf, size, MSG_DONTWAIT);
        if (n <= 0) {
            return n;
        }
        const std::size_t data =
            telnet::receive(s, buf, static_cast<std::size_t>(n));
        if (!send_owed(s, port)) {
            errno = EPIPE;
            return -1;
        }
        if (data > 0) {
            return static_cast<ssize_t>(data);
        }
        // Only Telnet: read on, so that "nothing" means nothing is queued.
    }
}

ssize_t write_rfc2217(Reader &r, int port, const std::uint8_t *bytes,
                      std::size_t length) {
    Session &s = r.telnet;
    if (!send_owed(s, port)) {
        errno = EPIPE;
        return -1;
    }
    std::uint8_t raw[kRawChunk];
    std::size_t skip = 0;
    std::size_t start = 0;
    if (s.half_escape) {
        // The second IAC of a data byte 255 whose first went out: it goes
        // first, for that byte when it is the one offered again.
        raw[0] = telnet::kIac;
        skip = 1;
        start = length > 0 && bytes[0] == telnet::kIac ? 1 : 0;
    }
    const telnet::Escaped e = telnet::escape(bytes + start, length - start,
                                             raw + skip, sizeof raw - skip);
    const ssize_t n =
        send(port, raw, skip + e.length, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
        return n;
    }
    // Which data bytes went whole: walk the raw bytes sent.
    auto sent = static_cast<std::size_t>(n);
    if (skip > 0) {
        if (sent == 0) {
            errno = EAGAIN;
            return -1;
        }
        s.half_escape = false;
        --sent;
    }
    std::size_t consumed = start;
    for (std::size_t at = 0; at < sent;) {
        const bool doubled = bytes[consumed] == telnet::kIac;
        if (doubled && at + 1 == sent) {
            s.half_escape = true; // its second IAC is still to go
            break;
        }
        at += doubled ? 2 : 1;
        ++consumed;
    }
    if (consumed == 0) {
        errno = EAGAIN;
        return -1;
    }
    return static_cast<ssize_t>(consumed);
}

int close_rfc2217(Reader &r, int port) {
    r.telnet = Session{};
    return close(port);
}

} // namespace

constinit const Transport kRfc2217 = {open_rfc2217, read_rfc2217, write_rfc2217,
                                      close_rfc2217};

} // namespace corvex
