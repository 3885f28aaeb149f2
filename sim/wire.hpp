// wire.hpp - the reader's side of the frame format: a streaming decoder for
// the requests the host sends and an encoder for the replies the reader
// answers with, including deliberately broken replies for fault tests.
// Pure code: no I/O, no clocks, no threads.
//
//   request on the line:  02 | 00 00 L code payload... sum | 03
//                              L   = payload count + 3
//                              sum = L + code + payload (mod 256)
//   reply on the line:    02 | a1 a2 L code status data... sum | 03
//                              L   = data count + 3
//                              sum = a1 + a2 + L + code + status + data
//
// Between the start byte 02 and the end byte 03 every 02, 03 and 10 is sent
// behind an escape byte 10; the escape byte is never counted in L or in the
// sum. The two length bytes count differently on purpose: a request's L
// counts itself, a reply's L counts only what follows it.
#pragma once

#include "protocol.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace corvex::sim {

inline constexpr std::uint8_t kStartByte = 0x02;
inline constexpr std::uint8_t kEndByte = 0x03;
inline constexpr std::uint8_t kEscapeByte = 0x10;

// A request frame longer than this (decoded) cannot come from a host that
// keeps to the frame buffer; the decoder gives up on it instead of growing.
inline constexpr std::size_t kMaxDecodedFrame = 300;

// True for the three byte values that must be escaped inside a frame.
constexpr bool needs_escape(std::uint8_t b) {
    return b == kStartByte || b == kEndByte || b == kEscapeByte;
}

// Why a request frame was refused.
enum class FrameError {
    empty,           // 02 03: nothing between start and end
    too_short,       // fewer than the 5 bytes of an empty request
    length_mismatch, // L is not the decoded count - 2
    bad_checksum,    // last byte is not L + code + payload
    too_long,        // more than kMaxDecodedFrame bytes before the end byte
    restarted,       // an unescaped start byte opened a new frame mid-frame
};

std::string_view to_string(FrameError error);

// One frame the decoder finished: either a request or a refusal. `body` is
// the decoded content between start and end byte in both cases, so a test
// can see exactly what arrived (address bytes included).
struct DecodedFrame {
    std::optional<Request> request;
    FrameError error = FrameError::empty; // meaningful when !request
    Bytes body;
};

// Streaming request decoder: bytes in any chunking, frames out in order.
// Bytes outside a frame are dropped and counted as noise; an escape byte
// outside a frame is noise too, so it cannot swallow the next start byte.
class RequestDecoder {
  public:
    // Decodes `bytes` and returns the frames they completed, in order.
    std::vector<DecodedFrame> feed(std::span<const std::uint8_t> bytes);

    // Bytes dropped so far because no frame was open.
    std::size_t noise() const { return noise_; }
    // True while a frame is open (a start byte was seen, no end byte yet).
    bool in_frame() const { return open_; }

  private:
    void finish(std::vector<DecodedFrame> &out);

    Bytes body_;
    bool open_ = false;
    bool escaped_ = false;
    bool overflow_ = false;
    std::size_t noise_ = 0;
};

// Validates one decoded request body (without start, end and escapes).
DecodedFrame check_request(Bytes body);

// How the reader writes its replies. A real reader may put anything into
// the address bytes and may escape bytes that need no escape.
struct ReplyEncoding {
    std::uint8_t address1 = 0;
    std::uint8_t address2 = 0;
    bool escape_all = false;
};

// Everything of a reply frame, each field overridable so that a test can
// build frames no correct reader would send.
struct RawReply {
    std::uint8_t code = 0;
    std::uint8_t status = 0;
    Bytes data;
    std::optional<std::uint8_t> length;   // default: data count + 3
    std::optional<std::uint8_t> checksum; // default: the correct sum
    ReplyEncoding encoding;
};

// The decoded reply [a1 a2 L code status data... sum], before escaping.
Bytes reply_body(const RawReply &reply);

// Wraps a decoded body into a frame: 02, escaped body, 03.
Bytes frame(std::span<const std::uint8_t> body, bool escape_all = false);

// The complete reply frame on the line for `reply` to a request `code`.
Bytes encode_reply(std::uint8_t code, const Reply &reply,
                   const ReplyEncoding &encoding = {});

// A reply frame built from explicit fields (faulty frames included).
Bytes encode_raw_reply(const RawReply &reply);

// The request frame a correct host sends; for tests that play the host.
Bytes encode_request(std::uint8_t code, std::span<const std::uint8_t> payload);

// A reply as a host would see it after decoding one complete frame.
struct DecodedReply {
    std::uint8_t address1 = 0;
    std::uint8_t address2 = 0;
    std::uint8_t length = 0;
    std::uint8_t code = 0;
    std::uint8_t status = 0;
    Bytes data;
    bool checksum_ok = false;
    bool length_ok = false;
};

// Decodes the first complete reply frame in `line` (bytes before its start
// byte are skipped). Returns nothing when no complete frame is there or the
// frame is too short to carry a status byte. Whenever a frame ended,
// `consumed` receives the count of bytes up to and including its end byte.
// For tests that play the host.
std::optional<DecodedReply> decode_reply(std::span<const std::uint8_t> line,
                                         std::size_t *consumed = nullptr);

} // namespace corvex::sim
