// codec_test.cpp - the request encoder and the reply decoder, without a
// device: frames byte for byte, the encoder's refusals, and tables of raw
// line bytes fed whole, one byte at a time and split at every point.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "corvex.h"
#include "frame_codec.hpp"
#include "wire.hpp"

namespace {

namespace sim = corvex::sim;
using Bytes = std::vector<std::uint8_t>;

Bytes send_buf(int length) {
    return Bytes(cSendBuf, cSendBuf + length);
}

// --- Encoder ------------------------------------------------------------

struct EncodeCase {
    const char *name;
    std::uint8_t code;
    Bytes payload;
    Bytes frame;
};

// Readable parameter names in test listings.
void PrintTo(const EncodeCase &c, std::ostream *os) {
    *os << c.name;
}

class Encode : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(Encode, FrameIsByteForByte) {
    const EncodeCase &c = GetParam();
    const std::uint8_t *payload =
        c.payload.empty() ? nullptr : c.payload.data();
    const int n = static_cast<int>(c.payload.size());
    ASSERT_EQ(SendDataGroup(0, c.code, payload, n),
              static_cast<int>(c.frame.size()));
    EXPECT_EQ(send_buf(static_cast<int>(c.frame.size())), c.frame);
    // The rest of the buffer is cleared, not left from an earlier frame.
    EXPECT_TRUE(std::all_of(cSendBuf + c.frame.size(), std::end(cSendBuf),
                            [](unsigned char b) { return b == 0; }));
    EXPECT_EQ(corvex::encoded_request_length(c.code, payload, c.payload.size()),
              c.frame.size());
}

Bytes all_escaped_145() {
    Bytes frame = {0x02, 0x00, 0x00, 0x94, 0x10, 0x10};
    for (int i = 0; i < 145; ++i) {
        frame.push_back(0x10);
        frame.push_back(0x10);
    }
    frame.push_back(0xB4);
    frame.push_back(0x03);
    return frame;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, Encode,
    ::testing::Values(
        EncodeCase{"beep", 0x1D, {0x0A}, {2, 0, 0, 4, 0x1D, 0x0A, 0x2B, 3}},
        EncodeCase{"speed19200",
                   0x15,
                   {0x03},
                   {2, 0, 0, 4, 0x15, 0x10, 0x03, 0x1C, 3}},
        EncodeCase{
            "speed115200", 0x15, {0x07}, {2, 0, 0, 4, 0x15, 0x07, 0x20, 3}},
        EncodeCase{"emptyHalt", 0x29, {}, {2, 0, 0, 0x10, 3, 0x29, 0x2C, 3}},
        EncodeCase{"read4", 0x4B, {0x04}, {2, 0, 0, 4, 0x4B, 0x04, 0x53, 3}},
        EncodeCase{"escapedChecksum",
                   0x0C,
                   {0x00},
                   {2, 0, 0, 4, 0x0C, 0x00, 0x10, 0x10, 3}},
        EncodeCase{"all145Escaped", 0x10, Bytes(145, 0x10), all_escaped_145()}),
    [](const auto &tp) { return std::string(tp.param.name); });

// A payload at the edge of what one frame holds is encoded; one byte or one
// escape more is refused with nothing written.
struct Limit {
    const char *name;
    std::uint8_t code;
    Bytes payload;
    int frame_length; // 0: refused
};

Bytes payload_for_301() {
    // 146 bytes that all need an escape, chosen so that the checksum needs
    // one too: 141 x 02, 1 x 03, 4 x 10 under code 10 sums to 02.
    Bytes p(141, 0x02);
    p.push_back(0x03);
    p.insert(p.end(), 4, 0x10);
    return p;
}

void PrintTo(const Limit &c, std::ostream *os) {
    *os << c.name;
}

class EncodeLimit : public ::testing::TestWithParam<Limit> {};

TEST_P(EncodeLimit, FitsOrIsRefusedUntouched) {
    const Limit &c = GetParam();
    std::memset(cSendBuf, 0xA5, sizeof cSendBuf);
    std::memset(cReceDataBuf, 0x5A, sizeof cReceDataBuf);
    const int n = static_cast<int>(c.payload.size());
    const int got = SendDataGroup(0, c.code, c.payload.data(), n);
    EXPECT_EQ(got, c.frame_length);
    if (c.frame_length == 0) {
        EXPECT_TRUE(std::all_of(std::begin(cSendBuf), std::end(cSendBuf),
                                [](unsigned char b) { return b == 0xA5; }));
        EXPECT_TRUE(std::all_of(std::begin(cReceDataBuf),
                                std::end(cReceDataBuf),
                                [](unsigned char b) { return b == 0x5A; }));
    } else {
        EXPECT_EQ(cSendBuf[0], 0x02);
        EXPECT_EQ(cSendBuf[got - 1], 0x03);
        EXPECT_TRUE(std::all_of(std::begin(cReceDataBuf),
                                std::end(cReceDataBuf),
                                [](unsigned char b) { return b == 0; }));
    }
    // The pure encoder agrees and never writes past its capacity.
    std::array<std::uint8_t, 320> out;
    out.fill(0xEE);
    const std::size_t pure = corvex::encode_request(
        c.code, c.payload.data(), c.payload.size(), out.data(), 300);
    EXPECT_EQ(pure, static_cast<std::size_t>(c.frame_length));
    EXPECT_TRUE(std::all_of(out.begin() + 300, out.end(),
                            [](std::uint8_t b) { return b == 0xEE; }));
}

INSTANTIATE_TEST_SUITE_P(
    Limits, EncodeLimit,
    ::testing::Values(
        // L = 255 and a checksum of 0: no escape anywhere.
        Limit{"payload252", 0x01, Bytes(252, 0x00), 259},
        Limit{"payload253", 0x01, Bytes(253, 0x00), 0},
        Limit{"payload300", 0x01, Bytes(300, 0x00), 0},
        Limit{"payload145Escaped", 0x10, Bytes(145, 0x10), 298},
        // 146 escaped bytes under an escaped code: exactly 300.
        Limit{"frame300", 0x10, Bytes(146, 0x10), 300},
        Limit{"frame301", 0x10, payload_for_301(), 0}),
    [](const auto &tp) { return std::string(tp.param.name); });

TEST(EncodeLimit, NegativeCountAndMissingPayloadAreRefused) {
    std::memset(cSendBuf, 0xA5, sizeof cSendBuf);
    const unsigned char one = 0x01;
    EXPECT_EQ(SendDataGroup(0, 0x1D, &one, -1), 0);
    EXPECT_EQ(SendDataGroup(0, 0x1D, nullptr, 1), 0);
    EXPECT_TRUE(std::all_of(std::begin(cSendBuf), std::end(cSendBuf),
                            [](unsigned char b) { return b == 0xA5; }));
}

// --- Decoder ------------------------------------------------------------

enum class Outcome { accepted, rejected, none };

struct Result {
    Outcome outcome = Outcome::none;
    Bytes decoded; // the accepted frame
    bool operator==(const Result &) const = default;
};

// One exchange as the link runs it: the state is reset once, the chunks are
// fed in order, and the first verdict ends the exchange (the rest of its
// chunk and the chunks after it are never decoded).
Result exchange(const std::vector<Bytes> &chunks, std::uint8_t *buf) {
    corvex::ReceiveState state;
    corvex::reset_for_exchange(state);
    for (const Bytes &chunk : chunks) {
        for (std::uint8_t b : chunk) {
            std::size_t length = 0;
            switch (corvex::decode_byte(state, buf, b, length)) {
            case corvex::Verdict::more:
                break;
            case corvex::Verdict::accepted:
                return {Outcome::accepted, Bytes(buf, buf + length)};
            case corvex::Verdict::rejected:
                EXPECT_EQ(length, 0u);
                return {Outcome::rejected, {}};
            }
        }
    }
    return {};
}

Result exchange(const std::vector<Bytes> &chunks) {
    std::array<std::uint8_t, CORVEX_RECE_BUF_SIZE> buf{};
    return exchange(chunks, buf.data());
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// A decoded reply body with the length byte `length` and a correct sum,
// built by the simulator's codec so that the decoder is not checked against
// itself; sim::frame escapes it for the line.
Bytes body_of(std::uint8_t length, std::uint8_t code, std::uint8_t status,
              const Bytes &data) {
    return sim::reply_body({code, status, data, length, std::nullopt, {}});
}

Bytes data_of(std::size_t n) {
    Bytes d(n);
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = static_cast<std::uint8_t>(0x20 + i % 0x50); // no escapes
    }
    return d;
}

const Bytes kBeepReply = {0x02, 0x00, 0x00, 0x10, 0x03, 0x1D, 0x00, 0x20, 0x03};
const Bytes kBeepDecoded = {0x00, 0x00, 0x03, 0x1D, 0x00, 0x20};

struct DecodeCase {
    const char *name;
    Bytes line;
    Result expected;
};

std::vector<DecodeCase> decode_cases() {
    const Bytes body252 = body_of(252, 0x54, 0x00, data_of(249));
    return {
        {"workedStatusOnly", kBeepReply, {Outcome::accepted, kBeepDecoded}},
        {"workedEscapedData",
         {0x02, 0x00, 0x00, 0x05, 0x46, 0x00, 0x10, 0x10, 0x10, 0x03, 0x5E,
          0x03},
         {Outcome::accepted, {0x00, 0x00, 0x05, 0x46, 0x00, 0x10, 0x03, 0x5E}}},
        {"escapedStartEndEscapeInData",
         {0x02, 0x00, 0x00, 0x06, 0x1D, 0x00, 0x10, 0x02, 0x10, 0x03, 0x10,
          0x10, 0x38, 0x03},
         {Outcome::accepted,
          {0x00, 0x00, 0x06, 0x1D, 0x00, 0x02, 0x03, 0x10, 0x38}}},
        {"everyByteEscaped",
         {0x02, 0x10, 0x00, 0x10, 0x00, 0x10, 0x03, 0x10, 0x1D, 0x10, 0x00,
          0x10, 0x20, 0x03},
         {Outcome::accepted, kBeepDecoded}},
        {"addressBytesInSum",
         {0x02, 0x05, 0x07, 0x10, 0x03, 0x1D, 0x00, 0x2C, 0x03},
         {Outcome::accepted, {0x05, 0x07, 0x03, 0x1D, 0x00, 0x2C}}},
        {"noiseBeforeStart",
         cat({{0x00, 0xFF, 0x41, 0x03, 0x03}, kBeepReply}),
         {Outcome::accepted, kBeepDecoded}},
        {"restartOnSecondStart",
         cat({{0x02, 0x00, 0x00, 0x07, 0x4B}, kBeepReply}),
         {Outcome::accepted, kBeepDecoded}},
        {"bytesAfterEndAreNotDecoded",
         cat({kBeepReply, {0x02, 0x00, 0x00, 0x10, 0x03}}),
         {Outcome::accepted, kBeepDecoded}},
        // Deliberate: an escape byte outside a frame is noise, so the reply
        // behind it still gets through.
        {"escapeOutsideFrame",
         cat({{0x10}, kBeepReply}),
         {Outcome::accepted, kBeepDecoded}},
        {"escapesOutsideBeforeStart",
         cat({{0x10, 0x10, 0x10}, kBeepReply}),
         {Outcome::accepted, kBeepDecoded}},
        {"earlyUnescapedEnd",
         {0x02, 0x00, 0x00, 0x05, 0x46, 0x00, 0x10, 0x10, 0x03, 0x5E, 0x03},
         {Outcome::rejected, {}}},
        {"checksumOffByOne",
         {0x02, 0x00, 0x00, 0x10, 0x03, 0x1D, 0x00, 0x21, 0x03},
         {Outcome::rejected, {}}},
        {"checksumOffByMinusOne",
         {0x02, 0x00, 0x00, 0x10, 0x03, 0x1D, 0x00, 0x1F, 0x03},
         {Outcome::rejected, {}}},
        {"lengthOneTooLarge",
         sim::frame(body_of(4, 0x1D, 0x00, {})),
         {Outcome::rejected, {}}},
        {"emptyFrame", {0x02, 0x03}, {Outcome::rejected, {}}},
        {"lengthZero", {0x02, 0x00, 0x00, 0x00, 0x03}, {Outcome::rejected, {}}},
        // L of 0, 1 and 2 with a matching count and a correct sum: they pass
        // the length and sum tests but hold no status byte.
        {"lengthOne",
         {0x02, 0x00, 0x00, 0x01, 0x01, 0x03},
         {Outcome::rejected, {}}},
        {"lengthTwo",
         {0x02, 0x00, 0x00, 0x10, 0x02, 0x1D, 0x1F, 0x03},
         {Outcome::rejected, {}}},
        {"length252Accepted",
         sim::frame(body252),
         {Outcome::accepted, body252}},
        // 253 to 255 need more decoded bytes than a reply can have.
        {"length253",
         sim::frame(body_of(253, 0x54, 0x00, data_of(250))),
         {Outcome::rejected, {}}},
        {"length254",
         sim::frame(body_of(254, 0x54, 0x00, data_of(251))),
         {Outcome::rejected, {}}},
        {"length255",
         sim::frame(body_of(255, 0x54, 0x00, data_of(252))),
         {Outcome::rejected, {}}},
        {"length255Short",
         sim::frame(body_of(255, 0x54, 0x00, data_of(3))),
         {Outcome::rejected, {}}},
        // 256 bytes of 0, then a good short reply: a wrapping counter would
        // store the reply over the start and accept it.
        {"wrappedCounterWouldAccept",
         sim::frame(cat({Bytes(256, 0x00), kBeepDecoded})),
         {Outcome::rejected, {}}},
        {"noEndByte",
         {0x02, 0x00, 0x00, 0x10, 0x03, 0x1D, 0x00, 0x20},
         {Outcome::none, {}}},
        {"onlyNoise", {0x00, 0x03, 0x10, 0x41}, {Outcome::none, {}}},
    };
}

void PrintTo(const DecodeCase &c, std::ostream *os) {
    *os << c.name;
}

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, Whole) {
    EXPECT_EQ(exchange({GetParam().line}), GetParam().expected);
}

TEST_P(Decode, OneByteAtATime) {
    std::vector<Bytes> chunks;
    for (std::uint8_t b : GetParam().line) {
        chunks.push_back({b});
    }
    EXPECT_EQ(exchange(chunks), GetParam().expected);
}

TEST_P(Decode, SplitAtEveryPoint) {
    const Bytes &line = GetParam().line;
    for (std::size_t at = 0; at <= line.size(); ++at) {
        const Bytes head(line.begin(), line.begin() + static_cast<long>(at));
        const Bytes tail(line.begin() + static_cast<long>(at), line.end());
        EXPECT_EQ(exchange({head, tail}), GetParam().expected)
            << "split " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, Decode, ::testing::ValuesIn(decode_cases()),
                         [](const auto &tp) {
                             return std::string(tp.param.name);
                         });

TEST(Decode, OverlongFrameIsRejectedWithoutWritingPast255Bytes) {
    // 400 data bytes whose sum and length byte would otherwise be consistent
    // modulo 256: nothing may land beyond the 255 bytes a reply can take.
    for (std::size_t n : {250u, 251u, 400u, 600u}) {
        const Bytes line = sim::frame(
            body_of(static_cast<std::uint8_t>(n + 3), 0x54, 0x00, data_of(n)));
        std::array<std::uint8_t, CORVEX_RECE_BUF_SIZE> buf;
        buf.fill(0xEE);
        EXPECT_EQ(exchange({line}, buf.data()).outcome, Outcome::rejected) << n;
        EXPECT_TRUE(std::all_of(buf.begin() + corvex::kMaxDecodedReply,
                                buf.end(),
                                [](std::uint8_t b) { return b == 0xEE; }))
            << n;
        // Bytes 0..1 still hold the frame's start, not its wrapped tail.
        EXPECT_EQ(buf[2], static_cast<std::uint8_t>(n + 3)) << n;
    }
}

TEST(Decode, NextFrameAfterAnOverlongOneIsAccepted) {
    const Bytes overlong = sim::frame(body_of(0, 0x54, 0x00, data_of(300)));
    corvex::ReceiveState state;
    std::array<std::uint8_t, CORVEX_RECE_BUF_SIZE> buf{};
    std::size_t length = 0;
    corvex::reset_for_exchange(state);
    // Refused at its 256th byte, not at its end: the rest is noise.
    std::size_t refused_at = 0;
    for (std::size_t i = 0; i < overlong.size() && refused_at == 0; ++i) {
        if (corvex::decode_byte(state, buf.data(), overlong[i], length) ==
            corvex::Verdict::rejected) {
            refused_at = i;
        }
    }
    ASSERT_GT(refused_at, 255u);
    ASSERT_LT(refused_at, overlong.size() - 2);
    corvex::reset_for_exchange(state);
    corvex::Verdict v = corvex::Verdict::more;
    for (std::uint8_t b : kBeepReply) {
        v = corvex::decode_byte(state, buf.data(), b, length);
    }
    ASSERT_EQ(v, corvex::Verdict::accepted);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(length)),
              kBeepDecoded);
}

} // namespace
