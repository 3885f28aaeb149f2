// transceive.hpp - one exchange on a reader's line: write the request
// frame, then decode input until the reply to that request arrives, within
// bounds that hold whatever the line does.
//
// In step: a reply is this request's only when it echoes the request's
// command code; a frame of another code is skipped and the wait goes on,
// without starting again. After an exchange that ended without its reply,
// the reply may still come late; the next exchange first lets the line
// settle (kSettle after the failure and kSettleQuiet without input) and
// discards what arrived, so a late reply is never taken for a later one.
//
// Bounded: the reply must begin within kGapTimeout after the request went
// out; input that opens no frame does not extend that. Once a frame is
// open, each gap inside it may again last kGapTimeout. Nothing, settling
// and pushed-back writes included, lasts beyond kExchangeLimit in all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reader.hpp"

namespace corvex {

inline constexpr std::int64_t kNanosPerMilli = 1000 * 1000;
inline constexpr std::int64_t kGapTimeout = 3000 * kNanosPerMilli + 500 * 1000;
inline constexpr std::int64_t kExchangeLimit = 10000 * kNanosPerMilli;
inline constexpr std::int64_t kSettle = 100 * kNanosPerMilli;
inline constexpr std::int64_t kSettleQuiet = 20 * kNanosPerMilli;

// Encodes the request for `code` with the `n` bytes at `payload` into
// `r.send`, clearing the rest of it and `r.decode`. Returns the frame's
// length, or 0 with nothing touched when it does not fit one frame.
std::size_t frame_request(Reader &r, std::uint8_t code,
                          const std::uint8_t *payload, std::size_t n);

// Writes the `length` bytes of `frame` to `port` and waits for the reply to
// command `code`, decoding with `r`'s receive state into `r.decode`. An
// accepted reply is copied to `dest` (255 bytes) and its length stored in
// *dest_length (when not null); returns 0, or CORVEX_ERR_LINK. A rejected
// frame stores 0 in *dest_length. Call with `r`'s lock held.
int transceive(Reader &r, int port, std::uint8_t code,
               const std::uint8_t *frame, std::size_t length,
               std::uint8_t *dest, int *dest_length);

// A freshly opened port owes nothing to the line's past.
void forget_line_history(Reader &r);

} // namespace corvex
