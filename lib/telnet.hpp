// telnet.hpp - the client's side of Telnet (RFC 854) with the COM-PORT
// option (RFC 2217), as bytes in and bytes out: no I/O, no heap. The
// RFC 2217 transport runs a reader's line through it; the tool's doctor
// uses it to ask a far side what it does.
//
// Receiving strips everything that is not data (a data byte 255 arrives as
// IAC IAC), keeps its place across reads (a command may be split anywhere),
// answers the far side's option requests (owed bytes, to be sent), and
// records its answers to our COM-PORT requests. Options: BINARY and
// SUPPRESS-GO-AHEAD are asked for both ways and agreed, COM-PORT is
// offered; any other option either side raises is refused. Data flows in
// binary: no CR NUL stuffing, as serial servers and pyserial do.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvex::telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;
inline constexpr std::uint8_t kBinary = 0;
inline constexpr std::uint8_t kSuppressGoAhead = 3;
inline constexpr std::uint8_t kComPort = 44;

// COM-PORT commands a client sends; the server answers each with the
// command plus kServerAnswer and the value it uses from then on.
enum Command : std::uint8_t {
    kSignature = 0,
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
};
inline constexpr std::uint8_t kServerAnswer = 100;
// SET-PARITY and SET-STOPSIZE values.
inline constexpr std::uint8_t kParityNone = 1;
inline constexpr std::uint8_t kOneStopBit = 1;

// The server's answers to our requests: each `answered` bit (1 << command)
// says that value came.
struct ComPortAnswers {
    unsigned answered = 0;
    std::uint32_t baud = 0;
    std::uint8_t data_size = 0;
    std::uint8_t parity = 0;
    std::uint8_t stop_size = 0;
    char signature[64] = {}; // text, cut to fit
};

// Most bytes of negotiation answers one read may owe; further ones are
// dropped (a far side that floods requests).
inline constexpr std::size_t kMaxOwed = 48;
// The longest subnegotiation kept; the rest of a longer one is dropped.
inline constexpr std::size_t kMaxSub = 72;

struct Session {
    enum class State : std::uint8_t { data, command, option, sub, sub_iac };
    State state = State::data;
    std::uint8_t verb = 0;
    std::uint8_t sub_length = 0;
    std::uint8_t sub[kMaxSub] = {};
    // Options in force or asked for: ours (WILL) and the far side's (DO),
    // for BINARY, SUPPRESS-GO-AHEAD and COM-PORT.
    bool ours_binary = false, ours_sga = false, ours_com_port = false;
    bool theirs_binary = false, theirs_sga = false;
    // The far side agreed to COM-PORT (DO), or refused it (DONT).
    bool com_port_agreed = false;
    bool com_port_refused = false;
    ComPortAnswers answers{};
    // Bytes owed to the far side (answers to its requests), and a data
    // byte 255 of ours whose first IAC went out without its second.
    std::uint8_t owed_length = 0;
    std::uint8_t owed[kMaxOwed] = {};
    bool half_escape = false;
};

// The opening a client sends: WILL COM-PORT, WILL and DO BINARY, WILL and
// DO SUPPRESS-GO-AHEAD; marks them asked for. Returns its length (15) in
// `out`, which holds at least 15 bytes.
std::size_t opening(Session &s, std::uint8_t *out);

// One COM-PORT request `command` with the `size` (1 or 4) bytes of `value`
// in network order, escaped: IAC SB COM-PORT command value IAC SE. `out`
// holds at least 2 * 4 + 6 bytes. Returns its length.
std::size_t com_port_request(std::uint8_t command, std::uint32_t value,
                             std::size_t size, std::uint8_t *out);

// The requests that set the far port to `baud` and 8N1 (SET-BAUDRATE,
// SET-DATASIZE, SET-PARITY, SET-STOPSIZE), one after the other in `out`,
// which holds at least 4 * 14 bytes. Returns their length. Once
// (answered & kLineSettings) == kLineSettings, the far side has answered
// each.
std::size_t line_settings(std::uint32_t baud, std::uint8_t *out);
inline constexpr unsigned kLineSettings =
    (1u << kSetBaudRate) | (1u << kSetDataSize) | (1u << kSetParity) |
    (1u << kSetStopSize);

// Takes the `length` bytes at `bytes` the far side sent: the data among
// them is moved to the front, in place, and its count returned; commands
// change `s`.
std::size_t receive(Session &s, std::uint8_t *bytes, std::size_t length);

// What a write of data makes: `consumed` data bytes escaped into `length`
// bytes of `out`.
struct Escaped {
    std::size_t consumed;
    std::size_t length;
};
// Escapes data bytes into `out` (capacity at least 2) until it is full.
Escaped escape(const std::uint8_t *data, std::size_t n, std::uint8_t *out,
               std::size_t capacity);

} // namespace corvex::telnet
