// tool_decode_test.cpp - `corvex decode` on captured frames: the worked
// frames of the reader protocol, field by field with their escapes, frames
// that fail a test, and a request whose key must not be shown.
#include "tool.hpp"

#include <gtest/gtest.h>

namespace {

using corvex::testing::corvex;
using corvex::testing::Outcome;
using corvex::testing::squeezed;

struct Case {
    const char *frame;
    int status;
    std::vector<const char *> lines; // each must appear, blanks squeezed
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.frame;
}

class Decode : public ::testing::TestWithParam<Case> {};

TEST_P(Decode, ExplainsTheFrame) {
    const Case &c = GetParam();
    Outcome o = corvex({"decode", c.frame});
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    std::string out = squeezed(o.out);
    for (const char *line : c.lines)
        EXPECT_NE(out.find(std::string(line) + "\n"), std::string::npos)
            << "missing: " << line << "\nin:\n"
            << o.out;
}

INSTANTIATE_TEST_SUITE_P(
    WorkedFrames, Decode,
    ::testing::Values(
        Case{"02 00 00 04 1D 0A 2B 03",
             0,
             {"request frame: 8 bytes on the line, 6 decoded",
              " length 04 payload of 1 + 3", " command 1d rfBeep",
              " BEEP 0a buzzer byte, sent unchanged", " checksum 2b ok",
              " end 03"}},
        Case{"02 00 00 04 15 10 03 1C 03",
             0,
             {"request frame: 9 bytes on the line, 6 decoded",
              " command 15 rfInitCom", " SPEED 10 03 line-speed code (escaped)",
              " checksum 1c ok"}},
        Case{"02 00 00 10 03 29 2C 03",
             0,
             {" length 10 03 payload of 0 + 3, escaped", " command 29 rfHalt",
              " checksum 2c ok"}},
        Case{"02 00 00 10 03 1D 00 20 03",
             0,
             {"reply frame: 9 bytes on the line, 6 decoded",
              " length 10 03 data of 0 + 3, escaped", " command 1d rfBeep",
              " status 00 ok", " checksum 20 ok"}},
        Case{"02 00 00 05 46 00 10 10 10 03 5E 03",
             0,
             {"reply frame: 12 bytes on the line, 8 decoded",
              " command 46 rfRequest", " ATQA 10 10 10 03 2 bytes, 2 escaped",
              " checksum 5e ok"}},
        // Two functions share 0x4C; the payload count tells them apart.
        Case{"02 00 00 14 4C 04 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE "
             "FF 5C 03",
             0,
             {" command 4c rfM1Write",
              " DATA 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 16 bytes",
              " checksum 5c ok"}},
        Case{"02 00 00 07 48 01 10 02 10 03 04 59 03",
             0,
             {" UID 01 10 02 10 03 04 the UID from rfAnticoll (4 bytes, 2 "
              "escaped)"}},
        Case{"020000046000 5ABE03",
             0,
             {" command 60 rfStSelect", " chip id 5a 1 byte",
              " checksum be ok"}},
        Case{"ff 10 02 00 00 04 1D 0A 2B 03",
             0,
             {"(2 bytes before the start byte dropped)", " command 1d rfBeep"}},
        Case{"02 00 00 04 1D 0A 2C 03",
             1,
             {" checksum 2c wrong, should be 2b",
              "problem: checksum 2c instead of 2b"}},
        Case{"02 00 00 04 1D", 1, {"problem: no end byte (03)"}},
        Case{"02 00 00 09 1D 0A 2B 03",
             1,
             {"problem: length byte 09 fits neither a request (11 decoded "
              "bytes) nor a reply (12); the frame has 6"}},
        Case{"02 00 00 04 4B 00 0E 5D 03",
             1,
             {"problem: rfM1read expects 16 data bytes"}}),
    [](const auto &param) { return "frame" + std::to_string(param.index); });

TEST(DecodeLimits, AReplyLongerThanTheLibraryTakesIsAProblem) {
    // Length bytes fd to ff describe 256 to 258 decoded bytes: every test
    // of the frame passes but the one the library's 255-byte decoder makes.
    for (unsigned length : {0xFCu, 0xFDu, 0xFFu}) {
        std::vector<unsigned> decoded = {0x00, 0x00, length, 0x54, 0x00};
        decoded.resize(length + 2, 0x20);
        unsigned sum = 0;
        for (unsigned b : decoded)
            sum += b;
        decoded.push_back(sum & 0xFF);
        std::string frame = "02";
        for (unsigned b : decoded) {
            char text[4];
            std::snprintf(text, sizeof text, "%02x", b);
            frame += (b == 0x02 || b == 0x03 || b == 0x10 ? "10" : "") +
                     std::string(text);
        }
        frame += "03";
        Outcome o = corvex({"decode", frame});
        std::string out = squeezed(o.out);
        EXPECT_NE(out.find(" checksum "), std::string::npos) << o.out;
        if (length == 0xFC) { // 255 decoded bytes: the most there can be
            EXPECT_EQ(o.status, 0) << o.out;
            continue;
        }
        EXPECT_EQ(o.status, 1) << o.out;
        EXPECT_NE(out.find("problem: a reply holds at most 255 decoded bytes; "
                           "the library refuses this one\n"),
                  std::string::npos)
            << o.out;
    }
}

TEST(DecodeSecrets, MasksTheKeyAndTheChecksumThatWouldBetrayIt) {
    // rfM1Authentication2, key A0..A5: checksum 0x88.
    Outcome o =
        corvex({"decode", "02 00 00 0b 4a 60 04 a0 a1 a2 a3 a4 a5 88 03"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    std::string out = squeezed(o.out);
    EXPECT_NE(out.find(" KEY ** ** ** ** ** ** the 6 key bytes (secret, "
                       "masked)\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(out.find(" checksum ** ok, masked with the secret\n"),
              std::string::npos)
        << o.out;
    for (const char *b : {"a0", "a1", "a2", "a3", "a4", "a5", "88"})
        EXPECT_EQ(o.out.find(b), std::string::npos) << b << " in\n" << o.out;
}

TEST(DecodeInput, RefusesWhatIsNotHex) {
    for (auto args : {std::vector<std::string>{"decode"},
                      std::vector<std::string>{"decode", "02 0g"},
                      std::vector<std::string>{"decode", "020"}}) {
        Outcome o = corvex(args);
        EXPECT_EQ(o.status, 2) << o.out << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("corvex: ", 0), 0u) << o.err;
    }
}

} // namespace
