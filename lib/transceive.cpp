// transceive.cpp - the exchange loop: settle when the line may still carry
// something, read away what is queued, write the whole frame, then wait,
// read and decode until the request's own reply is in, each wait bounded
// as transceive.hpp describes. The port itself is touched only through
// port_io.hpp.
#include "transceive.hpp"

#include <algorithm>
#include <cstring>

#include "port_io.hpp"

namespace corvex {
namespace {

constexpr std::size_t kReadChunk = 250;

bool inside_frame(const Line &l) {
    return l.receive.g_cPackageStarted != 0;
}

// Decodes bytes that no request of the caller's waits for: the frames they
// complete are dropped, and the decoder keeps its place in the line.
void track(Reader &r, const std::uint8_t *bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t ignored = 0;
        (void)decode_byte(r.line.receive, r.decode, bytes[i], ignored);
    }
}

// Reads and decodes input until the line may carry a new request's reply:
// past kSettle after a failure, quiet for kSettleQuiet since the failure
// and the last input, outside any frame (a frame quiet for kGapTimeout is
// given up), and, where the line's place is unknown and input came, quiet
// for kGapTimeout. False, with r.reason, when that cannot be reached by
// `limit` or the wait ends otherwise.
bool settle(Reader &r, const Port &p, std::int64_t limit) {
    Line &l = r.line;
    std::uint8_t chunk[kReadChunk];
    for (;;) {
        const bool unknown = inside_frame(l) || l.heard_while_uncertain;
        std::int64_t settled = l.last_input + kSettleQuiet;
        if (l.unsettled) {
            settled = std::max(
                {settled, l.failed_at + kSettle, l.failed_at + kSettleQuiet});
        }
        if (unknown) {
            settled = std::max(settled, l.last_input + kGapTimeout);
        }
        if (settled > limit) {
            r.reason = Reason::CORVEX_REASON_UNSETTLED; // a line never quiet
            return false;
        }
        const Received got = receive(r, p, settled, chunk, sizeof chunk);
        if (got.how == Woke::timed_out) {
            if (unknown) {
                abandon_frame(l.receive);
            }
            l.unsettled = false;
            l.uncertain = false;
            l.heard_while_uncertain = false;
            return true;
        }
        if (got.how != Woke::ready) {
            r.reason = reason_for(got.how);
            return false;
        }
        track(r, chunk, got.count);
        l.last_input = now();
        l.heard_while_uncertain = l.heard_while_uncertain || l.uncertain;
    }
}

// Input queued before the request goes out answers no request of ours. It
// is decoded away rather than flushed, so that the decoder knows whether
// it ends inside a frame; if so, that frame is waited out.
bool read_away_queued(Reader &r, const Port &p, std::int64_t limit) {
    std::size_t queued = queued_input(p);
    if (queued == 0) {
        return true;
    }
    std::uint8_t chunk[kReadChunk];
    while (queued > 0) {
        const std::size_t got =
            read_queued(r, p, chunk, std::min(queued, sizeof chunk));
        if (got == 0) {
            break;
        }
        track(r, chunk, got);
        queued -= std::min(queued, got);
    }
    r.line.last_input = now();
    return !inside_frame(r.line) || settle(r, p, limit);
}

} // namespace

std::size_t frame_request(Reader &r, std::uint8_t code,
                          const std::uint8_t *payload, std::size_t n,
                          std::size_t capacity) {
    // The encoder refuses, writing nothing, what does not fit.
    const std::size_t length =
        encode_request(code, payload, n, r.frame, capacity);
    if (length == 0) {
        return 0;
    }
    if (r.mirror != nullptr) {
        const std::size_t shown = length <= CORVEX_SEND_BUF_SIZE ? length : 0;
        std::memcpy(r.mirror, r.frame, shown);
        std::memset(r.mirror + shown, 0, CORVEX_SEND_BUF_SIZE - shown);
    }
    std::memset(r.decode, 0, CORVEX_RECE_BUF_SIZE);
    r.request_length = length;
    return length;
}

void wipe_request(Reader &r) {
    explicit_bzero(r.frame, CORVEX_MAX_FRAME);
    if (r.mirror != nullptr) {
        explicit_bzero(r.mirror, CORVEX_SEND_BUF_SIZE);
    }
    r.request_length = 0;
}

int transceive(Reader &r, const Port &p, std::uint8_t code,
               const std::uint8_t *frame, std::size_t length,
               std::uint8_t *dest, int *dest_length) {
    const std::int64_t limit = now() + kExchangeLimit;
    Line &l = r.line;
    const auto fail = [&r, &l](Reason why) {
        l.unsettled = true;
        l.failed_at = now();
        r.reason = why;
        return CORVEX_ERR_LINK;
    };
    if ((l.unsettled || inside_frame(l)) && !settle(r, p, limit)) {
        return fail(r.reason);
    }
    if (!read_away_queued(r, p, limit)) {
        return fail(r.reason);
    }
    const Woke written = send_whole(r, p, frame, length, limit);
    if (written != Woke::ready) {
        // A hang-up met by the write is the device gone, as one met by the
        // wait is; only a write the port kept refusing failed as a write.
        return fail(written == Woke::timed_out
                        ? Reason::CORVEX_REASON_WRITE_FAILED
                        : reason_for(written));
    }
    reset_for_exchange(l.receive);

    const std::int64_t sent = now();
    std::int64_t frame_input = sent; // last input inside an open frame
    bool other_reply = false;
    std::uint8_t chunk[kReadChunk];
    for (;;) {
        // Noise outside a frame never extends the wait; a frame that is
        // open may trickle in, gap by gap.
        const bool open = inside_frame(l);
        const std::int64_t until =
            std::min((open ? frame_input : sent) + kGapTimeout, limit);
        const Received got = receive(r, p, until, chunk, sizeof chunk);
        if (got.how != Woke::ready) {
            l.last_input = frame_input;
            const bool answered_another =
                got.how == Woke::timed_out && other_reply;
            return fail(answered_another ? Reason::CORVEX_REASON_OTHER_REPLY
                                         : reason_for(got.how));
        }
        bool framed = false;
        for (std::size_t i = 0; i < got.count; ++i) {
            framed = framed || inside_frame(l);
            std::size_t accepted = 0;
            const Verdict v =
                decode_byte(l.receive, r.decode, chunk[i], accepted);
            framed = framed || inside_frame(l);
            if (v == Verdict::more) {
                continue;
            }
            // Whatever follows in this chunk answers nothing, but the
            // decoder must see it.
            const auto track_rest = [&] {
                track(r, chunk + i + 1, got.count - i - 1);
                if (inside_frame(l)) {
                    l.last_input = now();
                }
            };
            if (v == Verdict::rejected) {
                if (dest_length != nullptr) {
                    *dest_length = 0;
                }
                track_rest();
                return fail(Reason::CORVEX_REASON_BAD_FRAME);
            }
            if (r.decode[kReplyCodeAt] != code) {
                other_reply = true;
                continue; // another request's reply: not ours to take
            }
            std::memcpy(dest, r.decode, accepted);
            if (dest_length != nullptr) {
                *dest_length = static_cast<int>(accepted);
            }
            if (dest == r.reply) {
                r.reply_length = accepted;
            }
            track_rest();
            return CORVEX_OK;
        }
        if (framed) {
            frame_input = now();
        }
    }
}

} // namespace corvex
