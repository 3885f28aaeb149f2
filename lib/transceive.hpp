// transceive.hpp - one exchange on a reader's line: write the request
// frame, then decode input until the reply to that request arrives, within
// bounds that hold whatever the line does.
//
// In step: a reply is this request's only when it echoes the request's
// command code; a frame of another code is skipped and the wait goes on,
// without starting again. The decoder is never started afresh while the
// port is open: every byte read goes through it, also while settling, while
// emptying the input queue and behind an accepted reply, so it always knows
// whether the line is inside a frame and an escaped start byte inside card
// data can never be taken for a frame's start. A request goes out only
// with the line outside any frame.
//
// Settling: after an exchange that ended without its reply, the reply may
// still come late; the next exchange first lets the line settle: kSettle
// after the failure, kSettleQuiet without input, and outside a frame. A
// frame that pauses for kGapTimeout is given up (no reply may pause longer).
// Input found queued before a request is read and decoded away; when it
// leaves a frame open, that frame is waited out the same way. When the
// line's place is unknown (a port opened again while its line was
// unsettled: what came meanwhile is lost), any input seen while settling
// must be followed by kGapTimeout of quiet.
//
// Bounded: the reply must begin within kGapTimeout after the request went
// out; input that opens no frame does not extend that. Once a frame is
// open, each gap inside it may again last kGapTimeout. Nothing, settling
// and pushed-back writes included, lasts beyond kExchangeLimit in all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "clock.hpp"
#include "port_io.hpp"
#include "reader.hpp"

namespace corvex {

inline constexpr std::int64_t kGapTimeout = 3000 * kNanosPerMilli + 500 * 1000;
inline constexpr std::int64_t kExchangeLimit = 10000 * kNanosPerMilli;
inline constexpr std::int64_t kSettle = 100 * kNanosPerMilli;
inline constexpr std::int64_t kSettleQuiet = 20 * kNanosPerMilli;

// Encodes the request for `code` with the `n` bytes at `payload` into
// `r.frame`, when the frame takes at most `capacity` bytes, and clears
// `r.decode`; the default port's cSendBuf gets a copy of the frame when it
// fits there and is cleared otherwise. Returns the frame's length, or 0
// with nothing touched when it does not fit.
std::size_t frame_request(Reader &r, std::uint8_t code,
                          const std::uint8_t *payload, std::size_t n,
                          std::size_t capacity);

// Wipes the reader's copies of its last request (it carried a secret).
void wipe_request(Reader &r);

// Writes the `length` bytes of `frame` to `p` and waits for the reply to
// command `code`, decoding with `r`'s line into `r.decode`. An accepted
// reply is copied to `dest` (255 bytes) and its length stored in
// *dest_length (when not null); returns 0, or CORVEX_ERR_LINK with the
// reason in r.reason. A rejected frame stores 0 in *dest_length. Call with
// `r`'s lock held.
int transceive(Reader &r, const Port &p, std::uint8_t code,
               const std::uint8_t *frame, std::size_t length,
               std::uint8_t *dest, int *dest_length);

} // namespace corvex
