// tool_scan_test.cpp - `corvex scan` against corvex-sim: every family of
// card the card layer finds shown, in the table and in JSON, the details
// of cards off the default field, several readers in one scan, and the
// answer of an empty field. What names each product is the card layer's,
// tested in tests/cards.
#include "tool.hpp"

#include "field_control.hpp"
#include "simulator.hpp"

#include <gtest/gtest.h>

namespace {

using corvex::testing::corvex;
using corvex::testing::lines;
using corvex::testing::Outcome;

Outcome scan(const std::vector<std::string> &sim_options,
             std::vector<std::string> args = {}) {
    corvex::sim::SimulatorProcess sim(sim_options);
    args.insert(args.begin(), {"--port", sim.port(), "scan"});
    return corvex(args);
}

TEST(Scan, NamesEveryFamilyInTheTable) {
    Outcome o = scan({"--all-cards"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(
        lines(o.out),
        (std::vector<std::string>{
            "ISO 14443 A  MIFARE Classic 1K   UID a1b2c3d4          ATQA "
            "0400, SAK 08",
            "ISO 14443 A  ISO 14443-4 Type A  -                     ATS "
            "0c78807002434f5256455801, frame size 256, FWI 7, historical "
            "bytes 'CORVEX.'",
            "ISO 14443 A  NTAG215             UID 046e215a9b3480    version "
            "0004040201001103, pages 135",
            "ISO 14443 B  ISO 14443-4 Type B  PUPI 11223344         ATQB "
            "501122334400000000008171, frame size 256, FWI 7",
            "ST SRI       ST SRIX4K           UID d0020c123456789a  chip id "
            "5a, as sent 9a785634120c02d0",
            "ISO 15693    NXP ICODE SLI       UID e004010012345678  as sent "
            "78563412000104e0, DSFID 00, AFI 00, blocks 28, block size 4, IC "
            "reference 01",
            "FeliCa       FeliCa              IDm 012e4c7d1a225b09",
            "name card    name card           UID 5e910a37c4682df0",
            "SAM slot     ISO 7816 card       -                     ATR "
            "3b680000434f52564558534d, historical bytes 'CORVEXSM'",
        }));
}

TEST(Scan, GivesScriptsOneJsonObject) {
    corvex::sim::SimulatorProcess sim({"--all-cards"});
    Outcome o = corvex({"--port", sim.port(), "scan", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto l = lines(o.out);
    ASSERT_EQ(l.size(), 11u) << o.out;
    const std::string port = "  {\"port\": \"" + sim.port() + "\", ";
    EXPECT_EQ(l[0], "{\"cards\": [");
    EXPECT_EQ(l[1], port + "\"family\": \"iso14443a\", \"card\": \"MIFARE "
                           "Classic 1K\", \"uid\": \"a1b2c3d4\", \"atqa\": "
                           "\"0400\", \"sak\": \"08\"},");
    EXPECT_EQ(l[6], port + "\"family\": \"iso15693\", \"card\": \"NXP ICODE "
                           "SLI\", \"uid\": \"e004010012345678\", "
                           "\"uid_as_sent\": \"78563412000104e0\", \"dsfid\": "
                           "\"00\", \"afi\": \"00\", \"blocks\": 28, "
                           "\"block_size\": 4, \"ic_reference\": \"01\"},");
    EXPECT_EQ(l[9], port + "\"family\": \"sam\", \"card\": \"ISO 7816 "
                           "card\", \"atr\": \"3b680000434f52564558534d\", "
                           "\"historical_bytes\": \"434f52564558534d\"}");
    EXPECT_EQ(l[10], "]}");
    // Well-formed for a JSON parser that owes the tool nothing.
    Outcome parsed = corvex::testing::run(
        {"/usr/bin/python3", "-c",
         "import json,sys; d=json.load(sys.stdin); "
         "print(' '.join(c['family'] for c in d['cards']))"},
        {}, "", o.out);
    EXPECT_EQ(parsed.out, "iso14443a iso14443a iso14443a iso14443b st-sri "
                          "iso15693 felica name-card sam\n")
        << parsed.err;
}

TEST(Scan, NamesTheCardFromItsSakAndVersion) {
    Outcome o = scan({"--no-card", "--sam=none", "--classic=4k",
                      "--classic-uid", "01020304", "--ultralight",
                      "--iso15693=tag", "--iso15693-uid", "e007000011223344"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto l = lines(o.out);
    ASSERT_EQ(l.size(), 3u) << o.out;
    EXPECT_NE(l[0].find("MIFARE Classic 4K"), std::string::npos) << l[0];
    EXPECT_NE(l[0].find("UID 01020304"), std::string::npos) << l[0];
    EXPECT_NE(l[0].find("ATQA 0200, SAK 18"), std::string::npos) << l[0];
    EXPECT_NE(l[1].find("MIFARE Ultralight "), std::string::npos) << l[1];
    EXPECT_NE(l[1].find("pages 16"), std::string::npos) << l[1];
    EXPECT_EQ(l[1].find("version"), std::string::npos) << l[1];
    EXPECT_NE(l[2].find("ISO 15693 tag (Texas Instruments)"), std::string::npos)
        << l[2];
}

// Several readers in one scan: each card labelled with its reader's port,
// the readers in the order given.
TEST(Scan, GoesOverEveryReaderGiven) {
    corvex::sim::SimulatorProcess first(
        {"--no-card", "--sam=none", "--classic=1k"});
    corvex::sim::SimulatorProcess second(
        {"--no-card", "--sam=none", "--ntag=213", "--felica"});
    Outcome o =
        corvex({"--port", first.port(), "--port", second.port(), "scan"});
    ASSERT_EQ(o.status, 0) << o.err;
    auto l = lines(o.out);
    ASSERT_EQ(l.size(), 3u) << o.out;
    EXPECT_EQ(corvex::testing::squeezed(l[0]),
              first.port() + " ISO 14443 A MIFARE Classic 1K UID a1b2c3d4 "
                             "ATQA 0400, SAK 08");
    EXPECT_EQ(l[1].rfind(second.port() + " ", 0), 0u) << l[1];
    EXPECT_NE(l[1].find("NTAG213"), std::string::npos) << l[1];
    EXPECT_EQ(l[2].rfind(second.port() + " ", 0), 0u) << l[2];
    EXPECT_NE(l[2].find("IDm 012e4c7d1a225b09"), std::string::npos) << l[2];
    o = corvex(
        {"--port", first.port(), "--port", second.port(), "scan", "--json"});
    EXPECT_NE(o.out.find("{\"port\": \"" + second.port() +
                         "\", \"family\": \"felica\""),
              std::string::npos)
        << o.out;
    // Any other command has one reader.
    o = corvex(
        {"--port", first.port(), "--port", second.port(), "rfBeep", "0a"});
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("only scan and watch go over several readers"),
              std::string::npos)
        << o.err;
}

// --mode-resets-field: the card-type mode command is the field's reset, for
// the tool's own scans and for those of its NDEF tasks. The simulated
// reader resets its cards at a mode change, so each finds what it finds
// without it, with one switching off (05) less.
TEST(Scan, TakesTheModeForTheFieldsResetWhenTold) {
    corvex::testing::Scratch files;
    const std::string control = files.path("field");
    corvex::sim::SimulatorProcess sim({"--all-cards", "--control=" + control});
    auto switched = [&] {
        std::string error;
        const auto answer =
            corvex::sim::send_field_command(control, "count 05", error);
        EXPECT_TRUE(answer) << error;
        return std::stoi(answer.value_or("ok 0").substr(3));
    };
    for (const std::vector<std::string> &task :
         {std::vector<std::string>{"scan"}, {"ndef", "read", "--type", "2"}}) {
        std::vector<std::string> args = {"--port", sim.port()};
        args.insert(args.end(), task.begin(), task.end());
        int before = switched();
        const Outcome plain = corvex(args);
        const int plain_switches = switched() - before;
        args.insert(args.begin() + 2, "--mode-resets-field");
        before = switched();
        const Outcome told = corvex(args);
        const int told_switches = switched() - before;
        EXPECT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(told.status, 0) << told.err;
        EXPECT_EQ(told.out, plain.out) << task[0];
        EXPECT_EQ(told_switches, plain_switches - 1) << task[0];
    }
}

TEST(Scan, SaysWhenNothingAnswers) {
    Outcome o = scan({"--no-card", "--sam=none"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "no card in the field or the SAM slot\n");
    o = scan({"--no-card", "--sam=none"}, {"--json"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "{\"cards\": []}\n");
}

} // namespace
