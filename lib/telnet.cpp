// telnet.cpp - the client's Telnet reader and writer.
#include "telnet.hpp"

#include <algorithm>
#include <cstring>

namespace corvex::telnet {
namespace {

// Separates serial data from Telnet commands in both directions and keeps the COM-PORT
// conversation's state in the session. Incoming bytes run through a state machine in receive,
// which hands option requests to negotiate and finished subnegotiations to subnegotiated. Nothing
// here does any I/O: replies to the far side collect in the session's owed buffer, and the other
// output is written to buffers the caller supplies. The option flags that opening sets decide
// which later requests need a reply.
void owe(Session &s, std::uint8_t verb, std::uint8_t option) {
    // A reply is queued whole or not at all, so the buffer never ends in part of a command.
    if (s.owed_length + 3u > kMaxOwed) {
        return;
    }
    s.owed[s.owed_length++] = kIac;
    s.owed[s.owed_length++] = verb;
    s.owed[s.owed_length++] = option;
}

// Our side of an option (WILL), and the far side's (DO); nullptr for an
// option we do not have.
bool *ours(Session &s, std::uint8_t option) {
    switch (option) {
    case kBinary:
        return &s.ours_binary;
    case kSuppressGoAhead:
        return &s.ours_sga;
    case kComPort:
        return &s.ours_com_port;
    default:
        return nullptr;
    }
}

bool *theirs(Session &s, std::uint8_t option) {
    switch (option) {
    case kBinary:
        return &s.theirs_binary;
    case kSuppressGoAhead:
        return &s.theirs_sga;
    default:
        return nullptr; // COM-PORT has a server side we do not play
    }
}

// The far side's request about `option`: agreed or refused, answered only
// where it changes something (RFC 854), so that no two sides loop.
void negotiate(Session &s, std::uint8_t verb, std::uint8_t option) {
    switch (verb) {
    case kDo:
        if (bool *mine = ours(s, option)) {
            if (!*mine) {
                *mine = true;
                owe(s, kWill, option);
            }
            // After opening, ours_com_port is already true, so the server's DO is an acceptance:
            // it gets no reply and is only recorded here.
            s.com_port_agreed = s.com_port_agreed || option == kComPort;
        } else {
            owe(s, kWont, option);
        }
        break;
    case kDont:
        // A refusal is recorded even when the option is already off, and it cancels an earlier
        // agreement.
        if (option == kComPort) {
            s.com_port_refused = true;
            s.com_port_agreed = false;
        }
        if (bool *mine = ours(s, option); mine != nullptr && *mine) {
            *mine = false;
            owe(s, kWont, option);
        }
        break;
    case kWill:
        if (bool *far = theirs(s, option)) {
            if (!*far) {
                *far = true;
                owe(s, kDo, option);
            }
        } else {
            owe(s, kDont, option);
        }
        break;
    case kWont:
        if (bool *far = theirs(s, option); far != nullptr && *far) {
            *far = false;
            owe(s, kDont, option);
        }
        break;
    default:
        break;
    }
}

// The bytes 00 01 C2 00 give 115200.
std::uint32_t network_order(const std::uint8_t *p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// A finished subnegotiation: the server's answers to COM-PORT requests
// are kept; notifications and anything else pass.
void subnegotiated(Session &s) {
    // Option and command must both be present, or the size computed below would wrap around.
    if (s.sub_length < 2 || s.sub[0] != kComPort) {
        return;
    }
    const std::uint8_t *value = s.sub + 2;
    const std::size_t size = s.sub_length - 2u;
    ComPortAnswers &a = s.answers;
    // An answer's code is the request's code plus kServerAnswer; a smaller code turns negative and
    // falls to the default, leaving the answers untouched.
    const int command = s.sub[1] - kServerAnswer;
    switch (command) {
    case kSignature: {
        const std::size_t kept = std::min(size, sizeof a.signature - 1);
        std::memcpy(a.signature, value, kept);
        a.signature[kept] = '\0';
        break;
    }
    case kSetBaudRate:
        if (size != 4) {
            return;
        }
        a.baud = network_order(value);
        break;
    case kSetDataSize:
    case kSetParity:
    case kSetStopSize:
        if (size != 1) {
            return;
        }
        (command == kSetDataSize ? a.data_size
         : command == kSetParity ? a.parity
                                 : a.stop_size) = value[0];
        break;
    default:
        return;
    }
    // Set only once the value is stored; an answer of the wrong size has returned earlier and does
    // not count as answered.
    a.answered |= 1u << command;
}

} // namespace

// Writes 15 bytes to `out` and marks the options as on before the far side has replied, so that
// its agreement needs no further reply, while a refusal finds the flag set, clears it and is
// acknowledged.
std::size_t opening(Session &s, std::uint8_t *out) {
    const std::uint8_t bytes[] = {
        kIac, kWill, kComPort,        kIac, kWill, kBinary,
        kIac, kDo,   kBinary,         kIac, kWill, kSuppressGoAhead,
        kIac, kDo,   kSuppressGoAhead};
    std::memcpy(out, bytes, sizeof bytes);
    s.ours_com_port = s.ours_binary = s.ours_sga = true;
    s.theirs_binary = s.theirs_sga = true;
    return sizeof bytes;
}

// Sends the low `size` bytes of `value`, highest first, doubling each 255 so that it cannot be
// read as a command. A four-byte value takes 10 bytes of `out`, and up to 14 if all four are 255.
std::size_t com_port_request(std::uint8_t command, std::uint32_t value,
                             std::size_t size, std::uint8_t *out) {
    std::size_t n = 0;
    out[n++] = kIac;
    out[n++] = kSb;
    out[n++] = kComPort;
    out[n++] = command;
    for (std::size_t i = size; i-- > 0;) {
        const auto b = static_cast<std::uint8_t>(value >> (8 * i));
        out[n++] = b;
        if (b == kIac) {
            out[n++] = kIac;
        }
    }
    out[n++] = kIac;
    out[n++] = kSe;
    return n;
}

std::size_t line_settings(std::uint32_t baud, std::uint8_t *out) {
    std::size_t n = com_port_request(kSetBaudRate, baud, 4, out);
    n += com_port_request(kSetDataSize, 8, 1, out + n);
    n += com_port_request(kSetParity, kParityNone, 1, out + n);
    n += com_port_request(kSetStopSize, kOneStopBit, 1, out + n);
    return n;
}

// Compacts the data to the front of `bytes` and returns its length: 41 FF FF 42 becomes 41 FF 42,
// length 3. Writing in place works because at most one byte is kept per byte read. The state lives
// in the session, so a command split between two calls carries on in the second.
std::size_t receive(Session &s, std::uint8_t *bytes, std::size_t length) {
    using State = Session::State;
    std::size_t data = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = bytes[i];
        switch (s.state) {
        case State::data:
            if (b == kIac) {
                s.state = State::command;
            } else {
                bytes[data++] = b;
            }
            break;
        case State::command:
            s.state = State::data;
            if (b == kIac) {
                bytes[data++] = kIac;
            } else if (b == kSb) {
                s.sub_length = 0;
                s.state = State::sub;
            } else if (b >= kWill && b <= kDont) {
                s.verb = b;
                s.state = State::option;
            }
            break; // NOP, GA, DM and the other one-byte commands: nothing
        case State::option:
            negotiate(s, s.verb, b);
            s.state = State::data;
            break;
        case State::sub:
            if (b == kIac) {
                s.state = State::sub_iac;
            } else if (s.sub_length < kMaxSub) {
                // Content beyond kMaxSub is dropped, but the state machine still reads on to the
                // closing IAC SE.
                s.sub[s.sub_length++] = b;
            }
            break;
        case State::sub_iac:
            if (b == kSe) {
                subnegotiated(s);
                s.state = State::data;
            } else {
                // IAC IAC inside: a value byte 255. Anything else is a
                // broken subnegotiation, read on as its content.
                if (b == kIac && s.sub_length < kMaxSub) {
                    s.sub[s.sub_length++] = kIac;
                }
                s.state = State::sub;
            }
            break;
        }
    }
    return data;
}

Escaped escape(const std::uint8_t *data, std::size_t n, std::uint8_t *out,
               std::size_t capacity) {
    Escaped e{0, 0};
    while (e.consumed < n) {
        const std::uint8_t b = data[e.consumed];
        const std::size_t need = b == kIac ? 2 : 1;
        // A doubled 255 is never split: with room for 3, the input 41 42 FF stops at consumed 2
        // and length 2, and the caller can go on from there.
        if (e.length + need > capacity) {
            break;
        }
        out[e.length++] = b;
        if (b == kIac) {
            out[e.length++] = kIac;
        }
        ++e.consumed;
    }
    return e;
}

} // namespace corvex::telnet
