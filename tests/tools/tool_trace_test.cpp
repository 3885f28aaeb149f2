// tool_trace_test.cpp - --trace: every request and reply of a run, field by
// field on stderr, the result alone on stdout, and no key or password in
// any of it, against the scripted test bed that answers as told.
#include "tool.hpp"

#include "scripted_reader.hpp"

#include <gtest/gtest.h>

namespace {

using corvex::testing::corvex;
using corvex::testing::lines;
using corvex::testing::Outcome;
namespace sim = corvex::sim;

class Trace : public ::testing::Test {
  protected:
    Trace() { bed_.expect(sim::Step::reply(0x15, 0x00)); }

    Outcome traced(std::vector<std::string> args,
                   const std::string &input = "") {
        args.insert(args.begin(), {"--port", bed_.port(), "--trace"});
        return corvex(args, input);
    }

    sim::ScriptedReader bed_;
};

TEST_F(Trace, ShowsEachFrameFieldByField) {
    sim::Bytes data = {0x00, 0x02, 0x10, 0x03, 0xA1, 0xB2, 0xC3, 0xD4,
                       0xE5, 0xF6, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x10};
    bed_.expect(sim::Step::reply(0x4B, 0x00, data));
    Outcome o = traced({"rfM1read", "10"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "00021003a1b2c3d4e5f60708090a0b10\n");
    // Sum of the reply: 13 + 4b + the data bytes.
    EXPECT_EQ(
        lines(o.err),
        (std::vector<std::string>{
            "> corvex_open: address 00 00 | length 04 (payload of 1 + 3) | "
            "command 15 (rfInitCom) | SPEED 10 03 (escaped) | checksum 1c (ok)",
            "< reply: address 00 00 | length 03 (data of 0 + 3) | command 15 "
            "(rfInitCom) | status 00 (ok) | checksum 18 (ok)",
            "> rfM1read: address 00 00 | length 04 (payload of 1 + 3) | "
            "command 4b (rfM1read) | BLOCK 10 10 (escaped) | checksum 5f (ok)",
            "< reply: address 00 00 | length 13 (data of 16 + 3) | command 4b "
            "(rfM1read) | status 00 (ok) | block data 00 02 10 03 a1 b2 c3 d4 "
            "e5 f6 07 08 09 0a 0b 10 (16 bytes) | checksum 75 (ok)"}));
}

TEST_F(Trace, ShowsTheStatusOfAFailure) {
    bed_.expect(sim::Step::reply(0x4B, 0x05));
    Outcome o = traced({"rfM1read", "04"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    auto l = lines(o.err);
    ASSERT_EQ(l.size(), 5u) << o.err;
    EXPECT_EQ(l[3], "< reply: address 00 00 | length 03 (data of 0 + 3) | "
                    "command 4b (rfM1read) | status 05 (failure reported by "
                    "the reader) | checksum 53 (ok)");
    EXPECT_EQ(l[4], "corvex: rfM1read: CORVEX_ERR_STATUS (-6): the reader "
                    "reported a failure (status byte); status byte 05 (card "
                    "error: not a value block, a value overflow, or a "
                    "command this card does not have)");
}

TEST_F(Trace, SaysWhenNoReplyCame) {
    bed_.expect(sim::Step::silence()); // the tool waits 3.5 s
    Outcome o = traced({"rfHalt"});
    EXPECT_EQ(o.status, 1);
    auto l = lines(o.err);
    ASSERT_EQ(l.size(), 5u) << o.err;
    EXPECT_EQ(l[2], "> rfHalt: address 00 00 | length 10 03 (payload of 0 + "
                    "3, escaped) | command 29 (rfHalt) | checksum 2c (ok)");
    EXPECT_EQ(l[3].rfind("< reply: none accepted: CORVEX_ERR_LINK (-7)", 0), 0u)
        << l[3];
    // The library's reason for the -7 ends the message.
    EXPECT_EQ(l[4].rfind("corvex: rfHalt: CORVEX_ERR_LINK (-7): ", 0), 0u)
        << l[4];
    EXPECT_TRUE(l[4].ends_with(
        "; no reply began in time, or a begun reply paused too long"))
        << l[4];
}

// A frame longer than cSendBuf's 300 bytes goes out and is traced whole.
TEST_F(Trace, ShowsARequestFrameLongerThanTheSendBuffer) {
    bed_.expect(sim::Step::reply(0x54, 0x00, {0x90, 0x00}));
    std::string escaped;
    for (int i = 0; i < 200; ++i)
        escaped += "10";
    Outcome o = traced({"rfCosCommand", escaped});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "9000\n");
    ASSERT_TRUE(bed_.wait_requests(2));
    EXPECT_EQ(bed_.requests()[1].payload, sim::Bytes(200, 0x10));
    auto l = lines(o.err);
    ASSERT_EQ(l.size(), 4u) << o.err;
    EXPECT_EQ(l[2].rfind("> rfCosCommand: address 00 00 | length cb ", 0), 0u)
        << l[2];
    EXPECT_NE(l[2].find("(200 bytes"), std::string::npos) << l[2];
}

struct Secret {
    std::vector<std::string> args;
    std::uint8_t code;
    std::vector<std::string> hidden; // must appear nowhere in the output
    const char *masked;
};

TEST_F(Trace, NeverShowsAKeyOrPassword) {
    const std::vector<Secret> cases = {
        {{"rfM1Authentication2", "60", "04", "a0a1a2a3a4a5"},
         0x4A,
         {"a0", "a1", "a2", "a3", "a4", "a5"},
         "KEY ** ** ** ** ** ** (secret, masked) | checksum ** (ok, masked "
         "with the secret)"},
        {{"rfDownloadKey2", "00", "c0c1c2c3c4c5d0d1d2d3d4d5"},
         0x83,
         {"c0", "c5", "d0", "d5"},
         "KEYS ** ** ** ** ** ** ** ** ** ** ** ** (secret, masked)"},
        {{"rfNtagPasswordAuth", "5a6b7c8d"},
         0x8A,
         {"5a", "6b", "7c", "8d"},
         "PASSWORD ** ** ** ** (secret, masked)"},
    };
    for (const auto &c : cases) {
        bed_.expect(sim::Step::reply(c.code, 0x00, {0x12, 0x34}));
        Outcome o = traced(c.args);
        std::string all = o.out + o.err;
        EXPECT_EQ(o.status, 0) << all;
        EXPECT_NE(o.err.find(c.masked), std::string::npos) << o.err;
        for (const auto &h : c.hidden)
            EXPECT_EQ(all.find(h), std::string::npos) << h << " in\n" << all;
        bed_.expect(sim::Step::reply(0x15, 0x00));
    }
    // The secrets did go to the reader: what is masked is only the telling.
    auto requests = bed_.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(requests[1].payload,
              (sim::Bytes{0x60, 0x04, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}));
    EXPECT_EQ(requests[5].payload, (sim::Bytes{0x5A, 0x6B, 0x7C, 0x8D}));
}

TEST_F(Trace, TakesAKeyFromStandardInput) {
    // Out of the process list: "-" reads the key from a line of input.
    bed_.expect(sim::Step::reply(0x4A, 0x00));
    Outcome o =
        traced({"rfM1Authentication2", "61", "08", "-"}, "b0b1b2b3b4b5\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err.find("b0"), std::string::npos) << o.err;
    ASSERT_TRUE(bed_.wait_requests(2));
    EXPECT_EQ(bed_.requests()[1].payload,
              (sim::Bytes{0x61, 0x08, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}));
}

} // namespace
