// tool_ndef_test.cpp - `corvex ndef` through the unmodified tool against a
// corvex-sim process, for each tag type: read what the simulator's tags
// hold, write a URI and read it back, a message too large and a read-only
// tag refused with the tag unchanged, blank tags formatted, damaged tags
// and messages named for what is wrong, failed writes named by page and
// block, and the order in which the tags are taken.
#include "tool.hpp"

#include "simulator.hpp"

#include "corvex_ndef.h"

#include <gtest/gtest.h>

namespace {

using corvex::testing::corvex;
using corvex::testing::lines;
using corvex::testing::Outcome;
using corvex::testing::Scratch;

class Ndef : public ::testing::Test {
  protected:
    void start(std::vector<std::string> options) {
        sim_ = std::make_unique<corvex::sim::SimulatorProcess>(options);
    }
    Outcome tool(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", sim_->port(), "ndef"});
        return corvex(args);
    }
    // A run that has to succeed; its standard output.
    std::string ok(std::vector<std::string> args) {
        Outcome o = tool(args);
        EXPECT_EQ(o.status, 0) << ::testing::PrintToString(args) << o.err;
        return o.out;
    }
    // A run that has to fail with `status`; its standard error.
    std::string refused(std::vector<std::string> args, int status = 1) {
        Outcome o = tool(args);
        EXPECT_EQ(o.status, status) << ::testing::PrintToString(args) << o.out;
        return o.err;
    }
    // The one-to-one subcommands, to bend a tag out of shape.
    void raw(std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", sim_->port()});
        Outcome o = corvex(args);
        ASSERT_EQ(o.status, 0) << ::testing::PrintToString(args) << o.err;
    }

    std::unique_ptr<corvex::sim::SimulatorProcess> sim_;
    Scratch files_;
};

bool has(const std::string &text, const std::string &part) {
    return text.find(part) != std::string::npos;
}

struct TagType {
    const char *type;
    const char *label;   // the first line `ndef read` prints
    const char *summary; // its second line
    const char *record;  // its record
    const char *too_large;
};

class EachType : public Ndef, public ::testing::WithParamInterface<TagType> {};

TEST_P(EachType, ReadsWritesAUriAndReadsItBack) {
    const TagType &t = GetParam();
    start({"--all-cards"});
    EXPECT_EQ(lines(ok({"read", "--type", t.type})),
              (std::vector<std::string>{t.label, t.summary, t.record}));
    EXPECT_EQ(ok({"write", "--type", t.type, "--uri",
                  "https://www.nfc-forum.org/spec/"}),
              "wrote a message of 24 bytes (1 record) to the " +
                  std::string(t.label) + "\n");
    const auto after = lines(ok({"read", "--type", t.type}));
    ASSERT_EQ(after.size(), 3u);
    EXPECT_TRUE(has(after[1], "message of 24 bytes")) << after[1];
    EXPECT_EQ(after[2], "record 1: URI https://www.nfc-forum.org/spec/");
}

TEST_P(EachType, RefusesAMessageTooLargeAndLeavesTheTagAsItWas) {
    const TagType &t = GetParam();
    start({"--all-cards"});
    const std::string before = ok({"read", "--type", t.type, "--raw"});
    const std::string big =
        files_.write("big", std::vector<std::uint8_t>(2100, 0x41));
    const std::string err =
        refused({"write", "--type", t.type, "--mime", "text/plain", big});
    EXPECT_TRUE(has(err, t.too_large)) << err;
    EXPECT_TRUE(has(err, "nothing was written")) << err;
    EXPECT_EQ(ok({"read", "--type", t.type, "--raw"}), before);
}

TEST_P(EachType, RefusesAReadOnlyTagAndLeavesItAsItWas) {
    const TagType &t = GetParam();
    start({"--all-cards", "--ndef-read-only"});
    const std::string before = ok({"read", "--type", t.type, "--raw"});
    EXPECT_TRUE(has(ok({"read", "--type", t.type}), "read-only"));
    const std::string err =
        refused({"write", "--type", t.type, "--uri", "https://a.b"});
    EXPECT_TRUE(has(err, "the tag is read-only")) << err;
    EXPECT_EQ(ok({"read", "--type", t.type, "--raw"}), before);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, EachType,
    ::testing::Values(
        TagType{"2", "Type 2 tag NTAG215, UID 046e215a9b3480",
                "NDEF 1.0, message of 23 bytes, room for 492, writable",
                "record 1: URI https://example.org/corvex",
                "takes at most 492"},
        TagType{"5",
                "Type 5 tag ISO 15693, 28 blocks of 4 bytes, UID "
                "e004010012345678",
                "NDEF 1.0, message of 21 bytes, room for 102, writable",
                "record 1: text (en): Hello, corvex!", "takes at most 102"},
        TagType{"4", "Type 4 tag (ISO 14443-4 A), NDEF file e104 of 2048 bytes",
                "NDEF 2.0, message of 23 bytes, room for 2046, writable",
                "record 1: URI https://example.org/corvex",
                "takes at most 2046"}),
    [](const auto &p) { return std::string("type") + p.param.type; });

TEST_F(Ndef, TakesType2ThenType5ThenType4) {
    start({"--all-cards"});
    EXPECT_TRUE(has(ok({"read"}), "Type 2 tag NTAG215"));
    sim_.reset();
    start({"--all-cards", "--ntag=none"});
    EXPECT_TRUE(has(ok({"read"}), "Type 5 tag"));
    sim_.reset();
    start({"--all-cards", "--ntag=none", "--iso15693=none"});
    EXPECT_TRUE(has(ok({"read"}), "Type 4 tag (ISO 14443-4 A)"));
    sim_.reset();
    start({});
    const std::string err = refused({"read"});
    EXPECT_TRUE(has(err, "no NDEF tag in the field; found:")) << err;
    EXPECT_TRUE(has(err, "Type 5 tag ISO 15693, 28 blocks of 4 bytes, UID "
                         "e004010012345678 is blank (`corvex ndef format` "
                         "prepares it)"))
        << err;
}

TEST_F(Ndef, FormatsBlankType2AndType5Tags) {
    start({"--ultralight"});
    EXPECT_EQ(ok({"format"}),
              "formatted the Type 2 tag MIFARE Ultralight or compatible (no "
              "GET_VERSION), UID 046e215a9b3480: NDEF 1.0, room for a message "
              "of 46 bytes\n");
    EXPECT_EQ(ok({"format"}),
              "formatted the Type 5 tag ISO 15693, 28 blocks of 4 bytes, UID "
              "e004010012345678: NDEF 1.0, room for a message of 102 bytes\n");
    const std::string err = refused({"format"});
    EXPECT_TRUE(has(err, "is NDEF formatted already")) << err;
    EXPECT_TRUE(has(ok({"read", "--type", "5"}), "empty message (no record)"));
    EXPECT_TRUE(has(ok({"write", "--text", "Hi"}), "Type 2 tag"));
    EXPECT_EQ(lines(ok({"read"})).back(), "record 1: text (en): Hi");
    EXPECT_TRUE(has(refused({"format", "--type", "4"}, 2), "--type '4'"));
}

TEST_F(Ndef, JsonRecordsAreTheCEntryPointsJson) {
    start({"--all-cards"});
    ok({"write", "--text", "Grüße", "--lang", "de"});
    const std::string json = ok({"read", "--json"});
    const std::string raw = ok({"read", "--raw"});
    char parsed[512];
    size_t len = 0;
    ASSERT_EQ(corvex_ndef_parse_json(
                  reinterpret_cast<const unsigned char *>(raw.data()),
                  raw.size(), parsed, sizeof parsed, &len),
              CORVEX_NDEF_OK);
    EXPECT_TRUE(has(json, "\"records\": " + std::string(parsed) + "}")) << json;
    EXPECT_TRUE(has(json, R"("text":"Grüße","language":"de")")) << json;
    EXPECT_TRUE(has(json, R"("type": "Type 2", "product": "NTAG215")")) << json;
}

TEST_F(Ndef, RawMessagesGoBackAsTheyCame) {
    start({"--all-cards"});
    // Two records: a URI and a text, written out byte by byte.
    const std::vector<std::uint8_t> message = {
        0x91, 0x01, 0x05, 0x55, 0x03, 'a', '.', 'b', 'c',
        0x51, 0x01, 0x05, 0x54, 0x02, 'e', 'n', 'H', 'i'};
    ok({"write", "--type", "5", "--raw", files_.write("m.ndef", message)});
    const std::string back = ok({"read", "--type", "5", "--raw"});
    EXPECT_EQ(std::vector<std::uint8_t>(back.begin(), back.end()), message);
    EXPECT_EQ(lines(ok({"read", "--type", "5"})).size(), 4u);
    const std::string err = refused(
        {"write", "--raw", files_.write("bad", {0xD1, 0x01, 0x09, 0x55})}, 2);
    EXPECT_TRUE(has(err, "is not an NDEF message: record 1")) << err;
}

TEST_F(Ndef, DamagedTagsAndMessagesSayWhatIsWrong) {
    start({"--all-cards"});
    const std::string uid = "78563412000104e0";
    raw({"rfInitType", "31"});
    // A TLV whose length runs past the data area.
    raw({"ISO15693Write", "22", uid, "01", "03ff0200"});
    EXPECT_TRUE(has(refused({"read", "--type", "5"}),
                    "the TLV area is damaged: the TLV 03 at byte 4 claims 512 "
                    "bytes, more than the area holds after it"));
    // A record whose payload runs past the message.
    raw({"ISO15693Write", "22", uid, "01", "0304d101"});
    raw({"ISO15693Write", "22", uid, "02", "0955fe00"});
    EXPECT_TRUE(has(refused({"read", "--type", "5"}),
                    "its message does not parse: record 1: type, ID and "
                    "payload of 1 + 0 + 9 bytes run past the end"));
    // An empty message is no fault.
    raw({"ISO15693Write", "22", uid, "01", "0300fe00"});
    EXPECT_TRUE(has(ok({"read", "--type", "5"}), "empty message (no record)"));
    // A container that claims more than the tag has.
    raw({"ISO15693Write", "22", uid, "00", "e140ff01"});
    EXPECT_TRUE(has(refused({"read", "--type", "5"}),
                    "the capability container (e140ff01) claims a data area "
                    "of 2040 bytes; the tag has 108 after it"));
    // Page 3 of the NTAG can only gain bits: its size byte becomes ff.
    raw({"rfInitType", "41"});
    raw({"rfULSelect"});
    raw({"rfULWrite", "03", "00ff0000"});
    EXPECT_TRUE(has(refused({"read"}), "the capability container (page 3: "
                                       "e1ff3e00) has mapping version 15.15"));
}

TEST_F(Ndef, AFailedWriteNamesThePageOrBlock) {
    start({"--all-cards", "--fail=03@35#2"});
    EXPECT_TRUE(
        has(refused({"write", "--uri", "https://example.org/other"}),
            "writing page 5 failed: rfULWrite: CORVEX_ERR_STATUS (-6)"));
    sim_.reset();
    start({"--all-cards", "--fail=03@75"});
    EXPECT_TRUE(has(refused({"write", "--type", "5", "--uri", "https://a.b"}),
                    "writing block 1 failed: ISO15693Write"));
}

TEST_F(Ndef, BadCommandLinesSendNothing) {
    // No simulator: a port that does not exist shows nothing was opened.
    sim_.reset();
    for (const auto &args : std::vector<std::vector<std::string>>{
             {"read", "--type", "3"},
             {"read", "--json", "--raw"},
             {"write"},
             {"write", "--uri", "a", "--text", "b"},
             {"write", "--uri", ""},
             {"write", "--text", "x", "--lang", "e n"},
             {"write", "--mime", "plain", "/dev/null"},
             {"write", "--lang", "de", "--uri", "https://a.b"},
             {"frobnicate"},
             {}}) {
        std::vector<std::string> full = {"--port", "/nonexistent/port", "ndef"};
        full.insert(full.end(), args.begin(), args.end());
        Outcome o = corvex(full);
        EXPECT_EQ(o.status, 2) << ::testing::PrintToString(args) << o.err;
        EXPECT_FALSE(has(o.err, "cannot open")) << o.err;
    }
}

TEST_F(Ndef, HelpNamesTheCommandsAndTheOrder) {
    Outcome o = corvex({"ndef", "--help"});
    EXPECT_EQ(o.status, 0);
    for (const char *word :
         {"ndef read", "ndef write", "ndef format", "--json", "--raw", "--uri",
          "--text", "--lang", "--mime", "--type", "Type 2", "Type 5", "Type 4"})
        EXPECT_TRUE(has(o.out, word)) << word;
    EXPECT_TRUE(has(corvex({"--help"}).out, "ndef read|write|format"));
}

} // namespace
