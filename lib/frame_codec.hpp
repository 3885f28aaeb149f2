// frame_codec.hpp - the reader frame: a pure encoder for requests and a pure,
// byte-at-a-time decoder for replies. No I/O happens here, so every rule of
// the frame can be exercised without a device.
//
// Request, as written to the line (n = payload count):
//
//   +----+----+----+-----+------+-----------+-----+----+
//   | 02 | 00 | 00 |  L  | code | payload.. | sum | 03 |
//   +----+----+----+-----+------+-----------+-----+----+
//     start  address   L = n + 3 (counts itself, code, payload, sum)
//                      sum = (L + code + payload) mod 256
//
// Reply, once decoded (start, end and escape bytes removed; d = data count):
//
//   index: 0     1     2   3     4       5 .. L+1   L+2
//        | a1  | a2  | L | code| status| data..   | sum |
//          L = d + 3 (counts code, status, data, sum)
//          sum = (a1 + a2 + L + code + status + data) mod 256
//
// Escaping: between the start and end byte every 02, 03 and 10 is preceded
// by the escape byte 10 and sent unchanged; sums are over unescaped values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex {

inline constexpr std::uint8_t kStartByte = 0x02;
inline constexpr std::uint8_t kEndByte = 0x03;
inline constexpr std::uint8_t kEscapeByte = 0x10;

// Largest payload a request length byte can describe (L = n + 3 <= 255).
inline constexpr std::size_t kMaxRequestPayload = 252;
// Where the fields of a decoded reply stand (the diagram above).
inline constexpr std::size_t kReplyLengthAt = 2;
inline constexpr std::size_t kReplyCodeAt = 3;
inline constexpr std::size_t kReplyStatusAt = 4;
inline constexpr std::size_t kReplyDataAt = 5;

// Largest decoded reply: the decode counter is one byte wide.
inline constexpr std::size_t kMaxDecodedReply = 255;

constexpr bool needs_escape(std::uint8_t b) {
    return b == kStartByte || b == kEndByte || b == kEscapeByte;
}

// Length of the request frame for `code` and `payload`, escapes included,
// or 0 when n exceeds kMaxRequestPayload.
std::size_t encoded_request_length(std::uint8_t code,
                                   const std::uint8_t *payload, std::size_t n);

// Writes the request frame into `out`. Returns its length, or 0 without
// writing anything when n exceeds kMaxRequestPayload or the frame would not
// fit `capacity` bytes.
std::size_t encode_request(std::uint8_t code, const std::uint8_t *payload,
                           std::size_t n, std::uint8_t *out,
                           std::size_t capacity);

// Receive state of the decoder, one frame at a time.
struct ReceiveState {
    std::uint8_t g_cPackageStarted = 0; // a start byte opened a frame
    std::uint8_t g_cReceiveCounter = 0; // decoded bytes stored so far
    std::uint8_t g_cCheckSum = 0;       // sum of the stored bytes but the last
    std::uint8_t g_cReceiveOK = 0;      // an end byte closed a frame
    std::uint8_t g_c0x10Received = 0;   // the previous byte was an escape
    // The open frame outgrew kMaxDecodedReply and was refused: it is
    // followed to its end byte (escapes and all) without being stored.
    std::uint8_t outgrown = 0;
};

enum class Verdict : std::uint8_t {
    more,     // no frame end yet
    accepted, // a frame passed its tests; it is `counter` bytes in `buf`
    rejected, // a frame ended but failed its tests, or outgrew
              // kMaxDecodedReply (refused at its 256th byte; the decoder
              // then follows it to its end without storing it)
};

// Starts a new exchange: the frame state is cleared, the sum is not (only a
// start byte resets it). A frame must not be open (the exchange loop only
// starts one outside any frame).
void reset_for_exchange(ReceiveState &s);

// Gives up the frame that is open, if any: the decoder stands outside any
// frame, as after an end byte.
void abandon_frame(ReceiveState &s);

// Feeds one byte from the line. Decoded bytes are stored from buf[0]; `buf`
// holds kMaxDecodedReply bytes. On `accepted` the frame length is in
// `accepted_length` and the counter is back at 0.
Verdict decode_byte(ReceiveState &s, std::uint8_t *buf, std::uint8_t c,
                    std::size_t &accepted_length);

} // namespace corvex
