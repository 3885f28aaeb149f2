// The reader-side codec against the frames of the wire format: requests fed
// whole, byte by byte and split at every point; replies encoded byte for
// byte; broken frames reported with the right reason.
#include "wire.hpp"

#include <gtest/gtest.h>

namespace corvex::sim {
namespace {

// Checks the codec in both directions against tables of line bytes. Request lines are cut into
// pieces, decoded, and encoded again from code and payload; damaged lines are fed whole and byte
// by byte, and the outcome is sorted into errors and good requests; replies are encoded and then
// decoded back. A decoder carries a partial frame from one feed() to the next, so each run starts
// with a fresh one.
struct RequestCase {
    const char *name;
    Bytes line;
    std::uint8_t code;
    Bytes payload;
};

// Length is the payload size plus 3, and the checksum adds the decoded bytes, so escapes count in
// neither. For the escaped payload: 04 + 15 + 03 = 1C, although 03 travels as 10 03.
const RequestCase kRequests[] = {
    {"beep", {0x02, 0x00, 0x00, 0x04, 0x1D, 0x0A, 0x2B, 0x03}, 0x1D, {0x0A}},
    {"line_speed_escaped_payload",
     {0x02, 0x00, 0x00, 0x04, 0x15, 0x10, 0x03, 0x1C, 0x03},
     0x15,
     {0x03}},
    {"empty_payload_escaped_length",
     {0x02, 0x00, 0x00, 0x10, 0x03, 0x29, 0x2C, 0x03},
     0x29,
     {}},
    {"read_block_4",
     {0x02, 0x00, 0x00, 0x04, 0x4B, 0x04, 0x53, 0x03},
     0x4B,
     {0x04}},
};

std::vector<Request> decode_in_pieces(const Bytes &line,
                                      const std::vector<std::size_t> &cuts) {
    RequestDecoder decoder;
    std::vector<Request> got;
    std::size_t from = 0;
    // Feeds the bytes from the last cut up to `to` and moves the start along, so the pieces join
    // without gap or overlap.
    auto take = [&](std::size_t to) {
        for (auto &f : decoder.feed(std::span<const std::uint8_t>(line).subspan(
                 from, to - from))) {
            EXPECT_TRUE(f.request) << to_string(f.error);
            // EXPECT does not stop the test, so a bad frame must be kept from being dereferenced
            // here.
            if (f.request) {
                got.push_back(*f.request);
            }
        }
        from = to;
    };
    for (std::size_t cut : cuts) {
        take(cut);
    }
    // The cuts lie inside the line, so a last piece is left over; without cuts it is the whole
    // line.
    take(line.size());
    return got;
}

TEST(WireCodec, DecodesWorkedRequestsWholeBytewiseAndSplit) {
    for (const auto &c : kRequests) {
        SCOPED_TRACE(c.name);
        // Starts with one empty list of cuts, the whole line. An eight-byte line then gets seven
        // single cuts and one list with all seven: nine runs. Some cuts fall between an escape and
        // its byte, so the decoder must remember the escape across calls.
        std::vector<std::vector<std::size_t>> splits = {{}};
        std::vector<std::size_t> every;
        for (std::size_t i = 1; i < c.line.size(); ++i) {
            splits.push_back({i});
            every.push_back(i);
        }
        splits.push_back(every);
        for (const auto &cuts : splits) {
            auto got = decode_in_pieces(c.line, cuts);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].code, c.code);
            EXPECT_EQ(got[0].payload, c.payload);
        }
        EXPECT_EQ(encode_request(c.code, c.payload), c.line);
    }
}

TEST(WireCodec, LargestEscapedRequestEncodesTo298Bytes) {
    Bytes payload(145, 0x10);
    Bytes line = encode_request(0x10, payload);
    // Start and end 2, addresses 2, length 94 one byte, code 10 escaped 2, payload 145 times 2 =
    // 290, checksum B4 one byte: 298. The sum 94 + 10 + 910 is 9B4, of which the low byte is kept.
    EXPECT_EQ(line.size(), 298u);
    RequestDecoder decoder;
    auto frames = decoder.feed(line);
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].request);
    EXPECT_EQ(frames[0].request->payload, payload);
}

struct BadCase {
    const char *name;
    Bytes line;
    std::vector<FrameError> errors; // in order
    std::size_t requests;           // good frames among them
    // Bytes that fell outside any frame.
    std::size_t noise;
};

TEST(WireCodec, ReportsBadFramesAndKeepsGoodOnes) {
    Bytes too_long{0x02};
    // One decoded byte over the limit. 0x01 needs no escape, so line bytes and decoded bytes are
    // equal in number.
    too_long.insert(too_long.end(), kMaxDecodedFrame + 1, 0x01);
    too_long.push_back(0x03);
    const Bytes good{0x02, 0x00, 0x00, 0x04, 0x1D, 0x0A, 0x2B, 0x03};
    // A good frame behind the long one shows that the decoder finds its way back.
    too_long.insert(too_long.end(), good.begin(), good.end());

    // Each row breaks one thing. With the wrong length byte the checksum is right for the line as
    // sent (05 + 1D + 0A = 2C), so the length alone is reported. In the restart row a bare 02
    // inside a frame drops what came before and opens a new frame.
    const BadCase cases[] = {
        {"checksum_off_by_one",
         {0x02, 0x00, 0x00, 0x04, 0x1D, 0x0A, 0x2C, 0x03},
         {FrameError::bad_checksum},
         0,
         0},
        {"length_byte_wrong",
         {0x02, 0x00, 0x00, 0x05, 0x1D, 0x0A, 0x2C, 0x03},
         {FrameError::length_mismatch},
         0,
         0},
        {"empty", {0x02, 0x03}, {FrameError::empty}, 0, 0},
        {"too_short", {0x02, 0x00, 0x00, 0x03}, {FrameError::too_short}, 0, 0},
        {"restart_then_good",
         {0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x04, 0x1D, 0x0A, 0x2B, 0x03},
         {FrameError::restarted},
         1,
         0},
        // An escape byte outside a frame is noise; it must not swallow the
        // start byte behind it.
        {"noise_and_stray_escape_first",
         {0xAA, 0x55, 0x10, 0x03, 0x02, 0x00, 0x00, 0x04, 0x1D, 0x0A, 0x2B,
          0x03},
         {},
         1,
         4},
        {"too_long_then_good", too_long, {FrameError::too_long}, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (bool bytewise : {false, true}) {
            RequestDecoder decoder;
            std::vector<DecodedFrame> frames;
            if (bytewise) {
                for (std::uint8_t b : c.line) {
                    // `b` lives for one pass of the loop, so the decoder must have taken the byte
                    // over when feed() returns.
                    for (auto &f : decoder.feed(std::span(&b, 1))) {
                        frames.push_back(f);
                    }
                }
            } else {
                frames = decoder.feed(c.line);
            }
            std::vector<FrameError> errors;
            std::size_t requests = 0;
            for (const auto &f : frames) {
                if (f.request) {
                    ++requests;
                    EXPECT_EQ(f.request->code, 0x1D);
                } else {
                    errors.push_back(f.error);
                }
            }
            EXPECT_EQ(errors, c.errors);
            EXPECT_EQ(requests, c.requests);
            EXPECT_EQ(decoder.noise(), c.noise);
            // Each line ends with an end byte, so no half frame may be left waiting, even after an
            // error.
            EXPECT_FALSE(decoder.in_frame());
        }
    }
}

struct ReplyCase {
    const char *name;
    RawReply reply;
    Bytes line;
};

TEST(WireCodec, EncodesRepliesByteForByte) {
    // A given length or checksum replaces the computed one. Length 07 still enters the sum, 07 +
    // 1D = 24, while checksum 21 stands in for the right 20. Sums wrap at 256: 04 + 0C + 10 + E2 =
    // 102 gives 02, which must then be escaped.
    const ReplyCase cases[] = {
        {"status_only",
         {0x1D, 0x00, {}, {}, {}, {}},
         {0x02, 0x00, 0x00, 0x10, 0x03, 0x1D, 0x00, 0x20, 0x03}},
        {"data_needing_escapes",
         {0x46, 0x00, {0x10, 0x03}, {}, {}, {}},
         {0x02, 0x00, 0x00, 0x05, 0x46, 0x00, 0x10, 0x10, 0x10, 0x03, 0x5E,
          0x03}},
        // The address bytes count in a reply's checksum, and an address
        // byte of 0x02 is escaped like any other.
        {"address_bytes",
         {0x1D, 0x00, {}, {}, {}, {0x02, 0x30, false}},
         {0x02, 0x10, 0x02, 0x30, 0x10, 0x03, 0x1D, 0x00, 0x52, 0x03}},
        {"status_and_checksum_escaped",
         {0x0C, 0x10, {0xE2}, {}, {}, {}},
         {0x02, 0x00, 0x00, 0x04, 0x0C, 0x10, 0x10, 0xE2, 0x10, 0x02, 0x03}},
        {"escape_everything",
         {0x1D, 0x00, {}, {}, {}, {0x00, 0x00, true}},
         {0x02, 0x10, 0x00, 0x10, 0x00, 0x10, 0x03, 0x10, 0x1D, 0x10, 0x00,
          0x10, 0x20, 0x03}},
        {"given_length",
         {0x1D, 0x00, {}, 0x07, {}, {}},
         {0x02, 0x00, 0x00, 0x07, 0x1D, 0x00, 0x24, 0x03}},
        {"given_checksum",
         {0x1D, 0x00, {}, {}, 0x21, {}},
         {0x02, 0x00, 0x00, 0x10, 0x03, 0x1D, 0x00, 0x21, 0x03}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_raw_reply(c.reply), c.line);
        auto back = decode_reply(c.line);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->code, c.reply.code);
        EXPECT_EQ(back->status, c.reply.status);
        EXPECT_EQ(back->data, c.reply.data);
        // The values given by hand in this table are wrong ones, so their presence marks the
        // faulty rows; a row with a correct one would fail. The reply is still decoded, and the
        // flags carry the fault.
        bool faulty = c.reply.length || c.reply.checksum;
        EXPECT_EQ(back->checksum_ok && back->length_ok, !faulty);
    }
    // The plain encoder must agree with the raw one when nothing is overridden.
    EXPECT_EQ(encode_reply(0x46, Reply{0x00, {0x10, 0x03}}), cases[1].line);
}

TEST(WireCodec, EveryByteValueSurvivesTheReplyEncoding) {
    Bytes data;
    // The values 0 to 248 include start, end and escape byte. These 249 bytes plus 3 give the
    // length 252 checked below, which still fits in one byte.
    for (unsigned v = 0; v < 249; ++v) {
        data.push_back(static_cast<std::uint8_t>(v));
    }
    for (bool all : {false, true}) {
        // Code, status and both address bytes are marker values as well, so the header needs
        // escaping too.
        Bytes line = encode_reply(0x03, Reply{0x02, data}, {0x10, 0x03, all});
        // Only the frame's own start and end byte go unescaped.
        std::size_t unescaped_markers = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] == kEscapeByte) {
                // Steps over the escaped byte, which is content even when it equals a marker.
                ++i;
            } else if (line[i] == kStartByte || line[i] == kEndByte) {
                ++unescaped_markers;
            }
        }
        EXPECT_EQ(unescaped_markers, 2u);
        auto back = decode_reply(line);
        ASSERT_TRUE(back);
        EXPECT_TRUE(back->checksum_ok);
        EXPECT_TRUE(back->length_ok);
        EXPECT_EQ(back->length, 252);
        EXPECT_EQ(back->data, data);
    }
}

} // namespace
} // namespace corvex::sim
