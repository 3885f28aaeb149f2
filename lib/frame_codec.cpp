// frame_codec.cpp - request encoding and the reply decoder's state machine.
#include "frame_codec.hpp"

#include <cstring>

namespace corvex {
namespace {

// Every byte between the start and end byte: L, code, payload, sum.
template <class Emit>
void emit_body(std::uint8_t code, const std::uint8_t *payload, std::size_t n,
               Emit &&emit) {
    const auto length = static_cast<std::uint8_t>(n + 3);
    std::uint8_t sum = length;
    emit(length);
    emit(code);
    sum = static_cast<std::uint8_t>(sum + code);
    for (std::size_t i = 0; i < n; ++i) {
        emit(payload[i]);
        sum = static_cast<std::uint8_t>(sum + payload[i]);
    }
    emit(sum);
}

} // namespace

std::size_t encoded_request_length(std::uint8_t code,
                                   const std::uint8_t *payload, std::size_t n) {
    if (n > kMaxRequestPayload) {
        return 0;
    }
    std::size_t length = 4; // start, two address bytes, end
    emit_body(code, payload, n,
              [&](std::uint8_t b) { length += needs_escape(b) ? 2 : 1; });
    return length;
}

std::size_t encode_request(std::uint8_t code, const std::uint8_t *payload,
                           std::size_t n, std::uint8_t *out,
                           std::size_t capacity) {
    const std::size_t length = encoded_request_length(code, payload, n);
    if (length == 0 || length > capacity) {
        return 0;
    }
    std::size_t at = 0;
    out[at++] = kStartByte;
    out[at++] = 0x00;
    out[at++] = 0x00;
    emit_body(code, payload, n, [&](std::uint8_t b) {
        if (needs_escape(b)) {
            out[at++] = kEscapeByte;
        }
        out[at++] = b;
    });
    out[at++] = kEndByte;
    return at;
}

void reset_for_exchange(ReceiveState &s) {
    s.g_cReceiveOK = 0;
    s.g_cPackageStarted = 0;
    s.g_cReceiveCounter = 0;
    s.g_c0x10Received = 0;
    s.outgrown = 0;
}

void abandon_frame(ReceiveState &s) {
    s.g_cPackageStarted = 0;
    s.g_cReceiveCounter = 0;
    s.g_c0x10Received = 0;
    s.outgrown = 0;
}

namespace {

void open_frame(ReceiveState &s) {
    s.g_cPackageStarted = 1;
    s.g_cReceiveCounter = 0;
    s.g_cCheckSum = 0;
    s.outgrown = 0;
}

// A frame is good when its last byte is the sum of the others, its length
// byte matches the count, and it holds at least a status byte (L >= 3).
bool frame_passes(const ReceiveState &s, const std::uint8_t *buf) {
    const std::size_t count = s.g_cReceiveCounter;
    return count >= 6 && buf[count - 1] == s.g_cCheckSum && buf[2] == count - 3;
}

Verdict close_frame(ReceiveState &s, const std::uint8_t *buf,
                    std::size_t &accepted_length) {
    s.g_cPackageStarted = 0;
    s.g_cReceiveOK = 1;
    const bool good = frame_passes(s, buf);
    accepted_length = good ? s.g_cReceiveCounter : 0;
    s.g_cReceiveCounter = 0;
    return good ? Verdict::accepted : Verdict::rejected;
}

// Returns false, storing nothing, when the frame already holds the most a
// reply can be.
bool store(ReceiveState &s, std::uint8_t *buf, std::uint8_t c) {
    s.g_c0x10Received = 0;
    if (s.g_cReceiveCounter == kMaxDecodedReply) {
        return false;
    }
    if (s.g_cReceiveCounter > 0) {
        s.g_cCheckSum = static_cast<std::uint8_t>(s.g_cCheckSum +
                                                  buf[s.g_cReceiveCounter - 1]);
    }
    buf[s.g_cReceiveCounter] = c;
    s.g_cReceiveCounter = static_cast<std::uint8_t>(s.g_cReceiveCounter + 1);
    return true;
}

} // namespace

Verdict decode_byte(ReceiveState &s, std::uint8_t *buf, std::uint8_t c,
                    std::size_t &accepted_length) {
    const bool escaped = s.g_c0x10Received != 0;
    const bool open = s.g_cPackageStarted != 0;
    if (!escaped && c == kStartByte) {
        open_frame(s); // a frame already open is abandoned
        return Verdict::more;
    }
    if (!escaped && c == kEndByte && open) {
        if (s.outgrown != 0) {
            abandon_frame(s); // refused already, at its 256th byte
            return Verdict::more;
        }
        return close_frame(s, buf, accepted_length);
    }
    if (!escaped && c == kEscapeByte) {
        // Outside a frame an escape is noise: keeping it would swallow the
        // start byte of the reply behind it.
        if (open) {
            s.g_c0x10Received = 1;
        }
        return Verdict::more;
    }
    if (open && s.outgrown != 0) {
        s.g_c0x10Received = 0;
        return Verdict::more;
    }
    if (open && !store(s, buf, c)) {
        // The counter is one byte wide. A frame that outgrows it is refused
        // at once: waiting for its end byte would let an endless frame hold
        // the exchange, and wrapping would overwrite what was stored. It is
        // still a frame: what follows is inside it until its end byte.
        s.outgrown = 1;
        s.g_cReceiveOK = 1;
        s.g_cReceiveCounter = 0;
        accepted_length = 0;
        return Verdict::rejected;
    }
    return Verdict::more;
}

} // namespace corvex
