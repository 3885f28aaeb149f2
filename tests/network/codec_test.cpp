// codec_test.cpp - the pure pieces of the network transports: the names
// corvex_open takes, and the client's Telnet codec (what it strips, what it
// answers, what it keeps of the far side's COM-PORT answers, how it
// escapes), independent of where a read happens to split the stream.
#include "network_name.hpp"
#include "telnet.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The strings are borrowed pointers, so a row built from a std::string needs that string to
// outlive the test run. For refused names the remaining fields are not compared.
struct NameCase {
    const char *name;
    bool valid;
    Scheme scheme;
    const char *host;
    const char *port;
};

class Names : public ::testing::TestWithParam<NameCase> {};

TEST_P(Names, SplitOrRefused) {
    const NameCase &c = GetParam();
    NetworkName parsed;
    EXPECT_EQ(parse_network_name(c.name, parsed), c.valid) << c.name;
    // Malformed is narrower than not valid: it also needs a scheme that scheme_of recognises,
    // which tells a broken network name from a name of another kind.
    EXPECT_EQ(malformed_network_name(c.name),
              !c.valid && scheme_of(c.name) != Scheme::none);
    if (c.valid) {
        EXPECT_EQ(parsed.scheme, c.scheme);
        EXPECT_STREQ(parsed.host, c.host);
        EXPECT_STREQ(parsed.port, c.port);
    }
}

// Static strings, because the table keeps only their c_str() pointers. The host in kLongestName
// has exactly kMaxHostName characters and the one in kTooLongName one more, pinning both sides of
// the limit.
const std::string kLongest(kMaxHostName, 'h');
const std::string kLongestName = "tcp://" + kLongest + ":1";
const std::string kTooLongName = "tcp://" + kLongest + "h:1";

// The rows fix the grammar: a port is decimal from 1 to 65535 with no sign or leading zero, and
// nothing may follow it. An IPv6 address needs brackets, which parsing strips, so [::1] gives the
// host ::1; a zone such as %eth0 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Names,
    ::testing::Values(
        NameCase{"tcp://127.0.0.1:4001", true, Scheme::tcp, "127.0.0.1",
                 "4001"},
        NameCase{"rfc2217://reader-3.lab_a:2217", true, Scheme::rfc2217,
                 "reader-3.lab_a", "2217"},
        NameCase{"tcp://[::1]:65535", true, Scheme::tcp, "::1", "65535"},
        NameCase{"rfc2217://[fe80::1%eth0]:1", false, Scheme::none, "", ""},
        NameCase{kLongestName.c_str(), true, Scheme::tcp, kLongest.c_str(),
                 "1"},
        NameCase{kTooLongName.c_str(), false, Scheme::none, "", ""},
        NameCase{"tcp://", false, Scheme::none, "", ""},
        NameCase{"tcp://host", false, Scheme::none, "", ""},
        NameCase{"tcp://host:", false, Scheme::none, "", ""},
        NameCase{"tcp://:4001", false, Scheme::none, "", ""},
        NameCase{"tcp://host:0", false, Scheme::none, "", ""},
        NameCase{"tcp://host:04001", false, Scheme::none, "", ""},
        NameCase{"tcp://host:65536", false, Scheme::none, "", ""},
        NameCase{"tcp://host:+1", false, Scheme::none, "", ""},
        NameCase{"tcp://host:4001/", false, Scheme::none, "", ""},
        NameCase{"rfc2217://host:4001?baud=9600", false, Scheme::none, "", ""},
        NameCase{"tcp://user@host:4001", false, Scheme::none, "", ""},
        NameCase{"tcp://ho st:4001", false, Scheme::none, "", ""},
        NameCase{"tcp://::1:4001", false, Scheme::none, "", ""},
        NameCase{"tcp://[::1:4001", false, Scheme::none, "", ""},
        NameCase{"tcp://[]:4001", false, Scheme::none, "", ""},
        NameCase{"TCP://host:4001", false, Scheme::none, "", ""},
        NameCase{"/dev/ttyUSB0", false, Scheme::none, "", ""},
        NameCase{"tcp:/host:4001", false, Scheme::none, "", ""}));

TEST(Names, TheSameDeviceIsTheSameNameByteForByte) {
    EXPECT_EQ(name_digest("tcp://127.0.0.1:4001"),
              name_digest("tcp://127.0.0.1:4001"));
    EXPECT_NE(name_digest("tcp://127.0.0.1:4001"),
              name_digest("tcp://localhost:4001"));
    EXPECT_NE(name_digest("tcp://127.0.0.1:4001"),
              name_digest("rfc2217://127.0.0.1:4001"));
    EXPECT_NE(name_digest(""), 0u);
}

// What the far side sends, and what the client makes of it, fed in two
// reads split at every place: the data, the answers owed and the answers
// kept are those of one read.
struct Stream {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char *what;
    Bytes sent;
    Bytes data;
    Bytes owed;
};

// The opening bytes are dropped; what counts is that the session now remembers what it asked for,
// so the far side's agreement needs no answer.
telnet::Session opened() {
    telnet::Session s;
    std::uint8_t out[16];
    (void)telnet::opening(s, out);
    return s;
}

// receive works in place: it leaves the data bytes at the front of the span it was given and
// returns their count, hence the copy of bytes. With 2, 255, 255, 255, 255, 3 split at 2, the
// first read yields 2 and leaves a 255 pending; the second yields 255, 255, 3.
Bytes received(telnet::Session &s, Bytes bytes, std::size_t split) {
    const std::size_t first = telnet::receive(s, bytes.data(), split);
    Bytes data(bytes.begin(), bytes.begin() + static_cast<long>(first));
    const std::size_t second =
        telnet::receive(s, bytes.data() + split, bytes.size() - split);
    data.insert(data.end(), bytes.begin() + static_cast<long>(split),
                bytes.begin() + static_cast<long>(split + second));
    return data;
}

class SplitReads : public ::testing::TestWithParam<Stream> {};

// The same whatever place the two reads split the stream at.
TEST_P(SplitReads, Agree) {
    const Stream &c = GetParam();
    // Both ends are included, so at 0 and at the full size one of the reads is empty and must
    // change nothing.
    for (std::size_t split = 0; split <= c.sent.size(); ++split) {
        telnet::Session s = opened();
        EXPECT_EQ(received(s, c.sent, split), c.data) << "split " << split;
        EXPECT_EQ(Bytes(s.owed, s.owed + s.owed_length), c.owed)
            << "split " << split;
        EXPECT_EQ(s.state, telnet::Session::State::data) << "split " << split;
    }
}

// In Telnet 255 starts a command: 251 to 254 are WILL, WONT, DO and DONT, and 250 opens a
// subnegotiation that 255, 240 closes. So 253, 24 is answered 252, 24, but the later 254, 24 gets
// nothing, the option being off already. In the last row 255, 255 is a value byte and does not end
// the frame.
INSTANTIATE_TEST_SUITE_P(
    Streams, SplitReads,
    ::testing::Values(
        Stream{"plainData",
               {0x02, 0x00, 0x10, 0x03},
               {0x02, 0x00, 0x10, 0x03},
               {}},
        Stream{"doubledIac",
               {0x02, 255, 255, 255, 255, 0x03},
               {0x02, 255, 255, 0x03},
               {}},
        // ser2net 4's greeting: it offers ECHO, which a client refuses,
        // and agrees to what the opening asked for without a word back.
        Stream{"ser2netGreeting",
               {255, 251, 3,   255, 253, 3,   255, 251, 1,   255, 254,
                1,   255, 253, 0,   255, 251, 0,   255, 253, 44,  0x5A},
               {0x5A},
               {255, 254, 1}},
        Stream{"unknownOptionsRefusedOnce",
               {255, 253, 24, 255, 251, 31, 255, 254, 24},
               {},
               {255, 252, 24, 255, 254, 31}},
        Stream{"oneByteCommandsDropped",
               {0x41, 255, 241, 255, 249, 0x42, 255, 242},
               {0x41, 0x42},
               {}},
        Stream{"subnegotiationsAreNotData",
               {0x01, 255, 250, 44, 107, 0x30, 255, 240, 0x02, 255, 250, 44,
                106, 255, 255, 255, 240, 0x03},
               {0x01, 0x02, 0x03},
               {}}),
    [](const auto &param) { return std::string(param.param.what); });

TEST(Telnet, KeepsTheServersComPortAnswers) {
    telnet::Session s = opened();
    // 101 with 65535 (two bytes 255, doubled), 102 .. 104, the signature.
    Bytes sent = {255, 253, 44,  255, 250, 44,  101, 0,   0,   255,
                  255, 255, 255, 255, 240, 255, 250, 44,  102, 8,
                  255, 240, 255, 250, 44,  103, 1,   255, 240, 255,
                  250, 44,  104, 2,   255, 240, 255, 250, 44,  100,
                  's', 'e', 'r', '2', 'n', 'e', 't', 255, 240};
    // A split at 7 falls right after the 101, so the first answer's value arrives wholly in the
    // second read.
    EXPECT_EQ(received(s, sent, 7), Bytes{});
    EXPECT_TRUE(s.com_port_agreed);
    EXPECT_FALSE(s.com_port_refused);
    const telnet::ComPortAnswers &a = s.answers;
    // Five answers, 100 to 104, set five bits.
    EXPECT_EQ(a.answered, 0x1Fu);
    EXPECT_EQ(a.baud, 65535u);
    EXPECT_EQ(a.data_size, 8);
    EXPECT_EQ(a.parity, 1);
    EXPECT_EQ(a.stop_size, 2);
    EXPECT_STREQ(a.signature, "ser2net");
}

TEST(Telnet, AFarSideThatRefusesComPortIsSeenSo) {
    telnet::Session s = opened();
    Bytes sent = {255, 254, 44};
    (void)telnet::receive(s, sent.data(), sent.size());
    EXPECT_TRUE(s.com_port_refused);
    EXPECT_FALSE(s.com_port_agreed);
    // A refusal of the option the opening had offered is acknowledged with WONT, unlike a DONT for
    // an option that was never on.
    EXPECT_EQ(Bytes(s.owed, s.owed + s.owed_length), (Bytes{255, 252, 44}));
}

TEST(Telnet, ALongSubnegotiationIsCutAndTheDataAfterItKept) {
    telnet::Session s = opened();
    Bytes sent = {255, 250, 44, 100};
    // Too long to keep, and halved between the reads so that the excess runs on into the second
    // one. The closing 255, 240 must still be found, or 0x55 would be lost.
    sent.insert(sent.end(), 4 * telnet::kMaxSub, 'x');
    sent.insert(sent.end(), {255, 240, 0x55});
    EXPECT_EQ(received(s, sent, sent.size() / 2), Bytes{0x55});
    EXPECT_EQ(std::string(s.answers.signature),
              std::string(sizeof s.answers.signature - 1, 'x'));
}

TEST(Telnet, NegotiationAnswersNeverOverflow) {
    telnet::Session s = opened();
    Bytes sent;
    for (int i = 0; i < 100; ++i) {
        sent.insert(sent.end(), {255, 253, static_cast<std::uint8_t>(i + 50)});
    }
    (void)telnet::receive(s, sent.data(), sent.size());
    EXPECT_LE(s.owed_length, telnet::kMaxOwed);
    // Each refusal is three bytes, so answering all 100 requests would take 300. A remainder would
    // mean that part of a command had been queued.
    EXPECT_EQ(s.owed_length % 3, 0);
}

// capacity is the room escape is told it has, at most the test's 16 bytes; consumed counts input
// bytes, not output bytes.
struct EscapeCase {
    Bytes data;
    std::size_t capacity;
    std::size_t consumed;
    Bytes out;
};

class Escapes : public ::testing::TestWithParam<EscapeCase> {};

// A data byte 255 goes out doubled, and never half: what does not fit
// whole stays for the next write.
TEST_P(Escapes, DoubleEveryIacAndSplitNoneOfThem) {
    const EscapeCase &c = GetParam();
    std::uint8_t out[16] = {};
    const telnet::Escaped e =
        telnet::escape(c.data.data(), c.data.size(), out, c.capacity);
    EXPECT_EQ(e.consumed, c.consumed);
    EXPECT_EQ(Bytes(out, out + e.length), c.out);
}

// With 1, 255 and room for 2, the 1 takes one byte and the doubled 255 does not fit in the other,
// so one byte is consumed. A lone 255 with room for 1 consumes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Escapes,
    ::testing::Values(EscapeCase{{0x02, 0x10, 0x03}, 16, 3, {0x02, 0x10, 0x03}},
                      EscapeCase{
                          {255, 0x01, 255}, 16, 3, {255, 255, 0x01, 255, 255}},
                      EscapeCase{{0x01, 255}, 2, 1, {0x01}},
                      EscapeCase{{255}, 1, 0, {}},
                      EscapeCase{{255, 255}, 3, 1, {255, 255}}));

TEST(Telnet, ComPortRequestsEscapeTheirValues) {
    std::uint8_t out[16];
    const std::size_t n =
        telnet::com_port_request(telnet::kSetBaudRate, 0x0001FF00, 4, out);
    // The value goes out big-endian as 0, 1, 255, 0, and only its own 255 is doubled; the framing
    // 255s stay single.
    EXPECT_EQ(Bytes(out, out + n),
              (Bytes{255, 250, 44, 1, 0, 1, 255, 255, 0, 255, 240}));
    const std::size_t m =
        telnet::com_port_request(telnet::kSetDataSize, 8, 1, out);
    EXPECT_EQ(Bytes(out, out + m), (Bytes{255, 250, 44, 2, 8, 255, 240}));
}

} // namespace
} // namespace corvex
