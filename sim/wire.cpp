// wire.cpp - the reader-side codec: request decoding, reply encoding.
#include "wire.hpp"

#include <numeric>

namespace corvex::sim {

namespace {

// Translates between raw line bytes and requests or replies, for both the reader's side and tests
// that play the host. Incoming bytes pass through RequestDecoder::feed(), which removes the
// framing and escapes, and then through check_request(), which validates length and checksum.
// Outgoing messages are first laid out as a body with its sum and then escaped by frame(). The
// decoder keeps its state between calls, while the other functions depend on their arguments
// alone.
std::uint8_t sum8(std::span<const std::uint8_t> bytes) {
    // The unsigned start value keeps the additions wider than a byte; the mask then reduces the
    // total, so F0 + 20 = 110 becomes 10.
    unsigned sum = std::accumulate(bytes.begin(), bytes.end(), 0u);
    return static_cast<std::uint8_t>(sum & 0xFFu);
}

} // namespace

std::string_view to_string(FrameError error) {
    switch (error) {
    case FrameError::empty:
        return "empty frame";
    case FrameError::too_short:
        return "frame too short";
    case FrameError::length_mismatch:
        return "length byte does not match";
    case FrameError::bad_checksum:
        return "bad checksum";
    case FrameError::too_long:
        return "frame too long";
    case FrameError::restarted:
        return "frame restarted by a start byte";
    }
    return "unknown";
}

// The open, escape and overflow state lives in members, so input may be split anywhere, even
// between an escape byte and the byte it protects.
std::vector<DecodedFrame>
RequestDecoder::feed(std::span<const std::uint8_t> bytes) {
    std::vector<DecodedFrame> out;
    for (std::uint8_t c : bytes) {
        // An escape is only taken inside a frame, so an unescaped start byte
        // is the one place a frame opens, whether or not one was open.
        if (!escaped_ && c == kStartByte) {
            if (open_) {
                // The abandoned frame is reported with what it had collected, before the body is
                // cleared for the new one. This holds even if it had already overflowed.
                out.push_back({std::nullopt, FrameError::restarted, body_});
            }
            open_ = true;
            overflow_ = false;
            body_.clear();
            continue;
        }
        if (!open_) {
            // A host sends nothing but frames; whatever precedes a start
            // byte (an escape byte included) is line noise.
            ++noise_;
            continue;
        }
        // An escaped byte skips the tests for end and escape and is stored as data: 10 03 adds 03
        // and does not close the frame.
        if (escaped_) {
            escaped_ = false;
        } else if (c == kEndByte) {
            finish(out);
            continue;
        } else if (c == kEscapeByte) {
            escaped_ = true;
            continue;
        }
        if (body_.size() < kMaxDecodedFrame) {
            body_.push_back(c);
        } else {
            // Excess bytes are dropped but the frame stays open, so its tail is not counted as
            // noise. The refusal follows at the end byte, with the first 300 bytes as its body.
            overflow_ = true;
        }
    }
    return out;
}

// The body is moved out here; feed() clears it at the next start byte before using it again.
void RequestDecoder::finish(std::vector<DecodedFrame> &out) {
    open_ = false;
    if (overflow_) {
        out.push_back({std::nullopt, FrameError::too_long, std::move(body_)});
    } else {
        out.push_back(check_request(std::move(body_)));
    }
}

// The size tests come first because the later ones index into the body. The first failing test
// decides the error.
DecodedFrame check_request(Bytes body) {
    DecodedFrame frame;
    if (body.empty()) {
        frame.error = FrameError::empty;
    } else if (body.size() < 5) {
        // L counts itself, the code, the payload and the sum, so only the two address bytes are
        // left out. The body 00 00 04 4B 04 53 has six bytes and L = 4.
        frame.error = FrameError::too_short;
    } else if (body[2] != static_cast<std::uint8_t>(body.size() - 2)) {
        frame.error = FrameError::length_mismatch;
    } else {
        // The address bytes are not part of a request's checksum.
        std::span<const std::uint8_t> summed(body.data() + 2, body.size() - 3);
        if (sum8(summed) != body.back()) {
            frame.error = FrameError::bad_checksum;
        } else {
            // The payload lies between the code and the sum, and is empty for a five-byte body.
            frame.request =
                Request{body[3], Bytes(body.begin() + 4, body.end() - 1)};
        }
    }
    // Moved only after the request has copied its payload out, and kept for refusals as well.
    frame.body = std::move(body);
    return frame;
}

Bytes reply_body(const RawReply &reply) {
    Bytes body;
    body.reserve(reply.data.size() + 6);
    body.push_back(reply.encoding.address1);
    body.push_back(reply.encoding.address2);
    // Counts the code, status and sum besides the data: two data bytes give L = 5.
    body.push_back(reply.length.value_or(
        static_cast<std::uint8_t>((reply.data.size() + 3) & 0xFFu)));
    body.push_back(reply.code);
    body.push_back(reply.status);
    body.insert(body.end(), reply.data.begin(), reply.data.end());
    // Summed over all that was pushed so far, address bytes and an overridden length included. A
    // reply with a wrong length therefore still has a matching checksum unless that is overridden
    // too.
    body.push_back(reply.checksum.value_or(sum8(body)));
    return body;
}

Bytes frame(std::span<const std::uint8_t> body, bool escape_all) {
    Bytes line;
    // Room for the worst case, in which each body byte needs an escape, plus the start and end
    // bytes.
    line.reserve(body.size() * 2 + 2);
    line.push_back(kStartByte);
    for (std::uint8_t b : body) {
        // The body 00 02 becomes 02 00 10 02 03 on the line.
        if (escape_all || needs_escape(b)) {
            line.push_back(kEscapeByte);
        }
        line.push_back(b);
    }
    line.push_back(kEndByte);
    return line;
}

Bytes encode_reply(std::uint8_t code, const Reply &reply,
                   const ReplyEncoding &encoding) {
    // The two empty fields make reply_body() compute the length and the checksum.
    return encode_raw_reply(RawReply{code, reply.status, reply.data,
                                     std::nullopt, std::nullopt, encoding});
}

Bytes encode_raw_reply(const RawReply &reply) {
    return frame(reply_body(reply), reply.encoding.escape_all);
}

Bytes encode_request(std::uint8_t code, std::span<const std::uint8_t> payload) {
    Bytes body{0x00, 0x00,
               static_cast<std::uint8_t>((payload.size() + 3) & 0xFFu), code};
    body.insert(body.end(), payload.begin(), payload.end());
    // Skips the address bytes, as check_request() does. Code 4B with payload 04 sums to 04 + 4B +
    // 04 = 53.
    body.push_back(sum8(std::span<const std::uint8_t>(body).subspan(2)));
    return frame(body);
}

std::optional<DecodedReply> decode_reply(std::span<const std::uint8_t> line,
                                         std::size_t *consumed) {
    std::size_t i = 0;
    while (i < line.size() && line[i] != kStartByte) {
        ++i;
    }
    Bytes body;
    bool escaped = false;
    bool ended = false;
    // Steps over the start byte. If none was found, `i` is already past the end and the loop does
    // not run.
    for (++i; i < line.size(); ++i) {
        std::uint8_t c = line[i];
        if (!escaped && c == kStartByte) {
            // An unescaped start byte discards what was collected and begins again, without
            // reporting the broken frame.
            body.clear();
            continue;
        }
        if (!escaped && c == kEndByte) {
            ended = true;
            // The break skips the loop's own increment, so this one makes `consumed` include the
            // end byte.
            ++i;
            break;
        }
        if (!escaped && c == kEscapeByte) {
            escaped = true;
            continue;
        }
        escaped = false;
        body.push_back(c);
    }
    if (!ended) {
        return std::nullopt;
    }
    if (consumed != nullptr) {
        *consumed = i;
    }
    // Six bytes are a reply without data. `consumed` is already set, so a caller can step past a
    // frame that is too short.
    if (body.size() < 6) {
        return std::nullopt;
    }
    DecodedReply reply;
    reply.address1 = body[0];
    reply.address2 = body[1];
    reply.length = body[2];
    reply.code = body[3];
    reply.status = body[4];
    reply.data.assign(body.begin() + 5, body.end() - 1);
    // Unlike a request's sum, this one covers the address bytes. A wrong sum or length is only
    // flagged, and the reply is still returned.
    reply.checksum_ok =
        sum8(std::span<const std::uint8_t>(body).first(body.size() - 1)) ==
        body.back();
    // The address bytes and L itself are not counted, so a six-byte body needs L = 3.
    reply.length_ok = body[2] == body.size() - 3;
    return reply;
}

} // namespace corvex::sim
