// tool_ndef_test.cpp - `corvex ndef` through the unmodified tool against a
// corvex-sim process, for each tag type: read what the simulator's tags
// hold, write a URI and read it back, a message too large and a read-only
// tag refused with the tag unchanged, a write the tag would refuse in part
// (password, lock bits, a locked block) refused whole with the simulator's
// saved image byte for byte what it loaded, the password opening a tag,
// blank tags formatted, damaged tags and messages named for what is
// wrong, failed writes named by page and block, and the order in which the
// tags are taken. The JSON and the refusals are the C entry points' own,
// word for word: the tool and libcorvex_ndef take one path.
#include "tool.hpp"

#include "simulator.hpp"

#include "corvex_ndef.h"

#include <gtest/gtest.h>

namespace {

using corvex::testing::corvex;
using corvex::testing::lines;
using corvex::testing::Outcome;
using corvex::testing::Scratch;
using Image = std::vector<std::uint8_t>;

void put(Image &image, std::size_t at, const Image &bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + std::ptrdiff_t(at));
}

// https://example.org/corvex as one URI record in its NDEF TLV, with the
// terminator.
const Image url_tlv = {0x03, 0x17, 0xD1, 0x01, 0x13, 0x55, 0x04, 'e', 'x',
                       'a',  'm',  'p',  'l',  'e',  '.',  'o',  'r', 'g',
                       '/',  'c',  'o',  'r',  'v',  'e',  'x',  0xFE};

// An NTAG215 as it ships (UID 046e215a9b3480) holding that URI: container
// E1 10 3E 00, dynamic lock bytes on page 130, AUTH0 ff, ACCESS 00, the
// factory password ffffffff (the simulator keeps the card's own PWD and
// PACK over a dump's, and saves them).
Image ntag215_image() {
    Image m(135 * 4, 0x00);
    put(m, 0, {0x04, 0x6E, 0x21, 0xC3, 0x5A, 0x9B, 0x34, 0x80, 0xCB, 0x48});
    put(m, 12, {0xE1, 0x10, 0x3E, 0x00});
    put(m, 16, url_tlv);
    put(m, 130 * 4,
        {0x00, 0x00, 0x00, 0xBD, 0x04, 0x00, 0x00, 0xFF, 0x00, 0x05, 0x00, 0x00,
         0xFF, 0xFF, 0xFF, 0xFF});
    return m;
}

// An ISO 15693 tag of 28 blocks holding a text record "Hi" (en).
Image iso15693_image() {
    Image m(28 * 4, 0x00);
    put(m, 0,
        {0xE1, 0x40, 0x0D, 0x01, 0x03, 0x09, 0xD1, 0x01, 0x05, 0x54, 0x02, 'e',
         'n', 'H', 'i', 0xFE});
    return m;
}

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

TEST_P(EachType, ErasesToAnEmptyMessage) {
    const TagType &t = GetParam();
    start({"--all-cards"});
    EXPECT_EQ(ok({"erase", "--type", t.type}),
              "erased the message of the " + std::string(t.label) +
                  ": an empty message, the container kept\n");
    EXPECT_TRUE(
        has(ok({"read", "--type", t.type}), "empty message (no record)"));
    EXPECT_EQ(ok({"read", "--type", t.type, "--raw"}), "");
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

// A write that a page or block would refuse on the way is refused before
// the first: the image the simulator saves at its end is the one it
// loaded.
struct PartRefusal {
    const char *name;
    bool iso15693; // else the NTAG215
    void (*prepare)(Image &);
    std::vector<std::string> sim_options;
    std::size_t message_size;
    const char *error;
};

class PartRefusals : public Ndef,
                     public ::testing::WithParamInterface<PartRefusal> {};

// The message `ndef write --mime text/plain` writes for `size` bytes of A.
Image plain_text_message(std::size_t size) {
    unsigned char out[1024];
    size_t length = 0;
    const Image data(size, 'A');
    EXPECT_EQ(corvex_ndef_build_mime("text/plain", data.data(), data.size(),
                                     out, sizeof out, &length),
              CORVEX_NDEF_OK);
    return Image(out, out + length);
}

// The same write through the C entry point, on the card the card layer
// finds: its result and its words.
std::pair<int, std::string> c_write(const std::string &port, unsigned probe,
                                    const Image &message) {
    const int icdev = corvex_open(port.c_str(), 19200);
    corvex_card card{};
    size_t found = 0;
    EXPECT_EQ(corvex_scan(icdev, &card, 1, &found, probe), CORVEX_OK);
    char why[512] = "";
    const int code = corvex_ndef_write_tag(
        icdev, &card, nullptr, message.data(), message.size(), why, sizeof why);
    corvex_close(icdev);
    return {code, why};
}

TEST_P(PartRefusals, LeaveTheSavedImageAsItWasLoaded) {
    const PartRefusal &r = GetParam();
    Image image = r.iso15693 ? iso15693_image() : ntag215_image();
    r.prepare(image);
    const std::string kind = r.iso15693 ? "iso15693" : "ntag";
    std::vector<std::string> options = {
        "--" + kind + "-dump", files_.write("in.bin", image),
        "--save-" + kind + "-dump", files_.path("out.bin")};
    options.insert(options.end(), r.sim_options.begin(), r.sim_options.end());
    start(options);
    const std::string err =
        refused({"write", "--type", r.iso15693 ? "5" : "2", "--mime",
                 "text/plain", files_.write("m", Image(r.message_size, 'A'))});
    EXPECT_TRUE(has(err, std::string(r.error) + "; nothing was written"))
        << err;
    // The C entry point refuses it with the tool's words.
    const auto [code, why] =
        c_write(sim_->port(),
                r.iso15693 ? CORVEX_SCAN_ISO15693 : CORVEX_SCAN_ULTRALIGHT,
                plain_text_message(r.message_size));
    EXPECT_EQ(code, CORVEX_NDEF_ERR_TAG);
    EXPECT_EQ("corvex: ndef write: " + why + "\n", err);
    ASSERT_EQ(sim_->stop(), 0);
    EXPECT_EQ(files_.read("out.bin"), image);
}

INSTANTIATE_TEST_SUITE_P(
    Ndef, PartRefusals,
    ::testing::Values(
        PartRefusal{"password",
                    false,
                    [](Image &m) {
                        m[131 * 4 + 3] = 16;
                        put(m, 133 * 4, {0x11, 0x22, 0x33, 0x44});
                    },
                    {"--ntag-password", "11223344"},
                    300,
                    "page 16 needs the password (AUTH0 is 16): give "
                    "--password"},
        PartRefusal{"static_lock_bits",
                    false,
                    [](Image &m) { m[11] = 0x01; },
                    {},
                    40,
                    "page 8 is locked (static lock bits)"},
        PartRefusal{"dynamic_lock_bits",
                    false,
                    [](Image &m) { m[130 * 4] = 0x02; },
                    {},
                    200,
                    "page 32 is locked (dynamic lock bits)"},
        PartRefusal{"locked_block",
                    true,
                    [](Image &) {},
                    {"--iso15693-locked", "3"},
                    20,
                    "block 3 is locked"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(Ndef, ThePasswordOpensAProtectedNtag) {
    Image image = ntag215_image();
    image[131 * 4 + 3] = 16; // AUTH0
    image[132 * 4] = 0x80;   // PROT: reads need it too
    start({"--ntag-dump", files_.write("in.bin", image), "--ntag-password",
           "11223344"});
    EXPECT_TRUE(has(refused({"read"}), "is read with --password"));
    EXPECT_TRUE(has(refused({"read", "--password", "00000000"}),
                    "the tag refused the password"));
    EXPECT_EQ(lines(ok({"read", "--password", "11223344"})).back(),
              "record 1: URI https://example.org/corvex");
    // From standard input, out of the process list.
    Outcome o =
        corvex({"--port", sim_->port(), "ndef", "write", "--password", "-",
                "--mime", "text/plain", files_.write("m", Image(300, 'A'))},
               "11223344\n");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(
        has(ok({"read", "--password", "11223344"}), "message of 316 bytes"));
    sim_.reset();
    // Without PROT the tag reads, and says what a write would need.
    image[132 * 4] = 0x00;
    start({"--ntag-dump", files_.write("in.bin", image)});
    EXPECT_EQ(lines(ok({"read"}))[2],
              "  note: pages from 16 need the password (AUTH0 is 16): give "
              "--password to write them");
}

TEST_F(Ndef, LockMakesType2AndType5TagsReadOnlyForGood) {
    Image iso = iso15693_image();
    start({"--ntag-dump", files_.write("n.bin", ntag215_image()),
           "--save-ntag-dump", files_.path("n-out.bin"), "--iso15693-dump",
           files_.write("v.bin", iso), "--typea-cpu-ndef=url"});
    EXPECT_TRUE(has(refused({"lock"}, 2), "give --yes-permanently"));
    EXPECT_TRUE(has(refused({"lock", "--yes-permanently", "--type", "4"}, 2),
                    "made read-only by its issuer"));
    EXPECT_EQ(ok({"lock", "--yes-permanently"}),
              "locked the Type 2 tag NTAG215, UID 046e215a9b3480: read-only "
              "for good\n");
    EXPECT_TRUE(has(ok({"read"}), "read-only (capability container byte 3 is "
                                  "0f)"));
    EXPECT_TRUE(has(refused({"write", "--uri", "https://a.b"}),
                    "the tag is read-only"));
    EXPECT_TRUE(has(ok({"lock", "--yes-permanently"}), "is read-only already"));
    EXPECT_TRUE(has(ok({"lock", "--yes-permanently", "--type", "5"}),
                    "locked the Type 5 tag"));
    EXPECT_EQ(lines(ok({"read", "--type", "5"}))[1],
              "NDEF 1.0, message of 9 bytes, room for 102, read-only "
              "(capability container byte 1 is 43)");
    // Every block of the container and the area is locked, the last one
    // (past the area) not.
    Outcome o = corvex({"--port", sim_->port(), "ISO15693GetBlockSecurity",
                        "22", "78563412000104e0", "00", "1b"});
    std::string security;
    for (int b = 0; b < 27; ++b)
        security += "01";
    EXPECT_EQ(o.out, security + "00\n") << o.err;
    ASSERT_EQ(sim_->stop(), 0);
    const Image saved = files_.read("n-out.bin");
    // The container, then the dynamic lock bits, then the static ones.
    EXPECT_EQ(Image(saved.begin() + 12, saved.begin() + 16),
              (Image{0xE1, 0x10, 0x3E, 0x0F}));
    EXPECT_EQ(Image(saved.begin() + 130 * 4, saved.begin() + 131 * 4),
              (Image{0xFF, 0x00, 0x00, 0xBD}));
    EXPECT_EQ(saved[10], 0xF8);
    EXPECT_EQ(saved[11], 0xFF);
}

TEST_F(Ndef, FormatsATwoBlockIso15693TagThatReadsBack) {
    start({"--iso15693-blocks", "2", "--typea-cpu=none", "--typeb-cpu=none"});
    EXPECT_TRUE(has(ok({"format"}), "room for a message of 2 bytes"));
    EXPECT_TRUE(has(ok({"read"}), "empty message (no record)"));
}

// The field with the Classic card alone.
const std::vector<std::string> kClassicAlone = {
    "--iso15693=none", "--typea-cpu=none", "--typeb-cpu=none"};

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string> &more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

TEST_F(Ndef, ReadsWritesAndFormatsMifareClassicCardsAsPhonesDo) {
    start(with(kClassicAlone, {"--classic-ndef=url"}));
    EXPECT_EQ(lines(ok({"read"})),
              (std::vector<std::string>{
                  "MIFARE Classic 1K, UID a1b2c3d4",
                  "NDEF 1.0, message of 23 bytes, room for 716, writable",
                  "record 1: URI https://example.org/corvex"}));
    ok({"write", "--type", "classic", "--text", std::string(300, 'x')});
    EXPECT_TRUE(has(lines(ok({"read"})).back(), "record 1: text (en): xxx"));
    sim_.reset();
    // Found after the Type 2, 5 and 4 tags, which hold none here.
    start({"--classic-ndef=text"});
    EXPECT_TRUE(has(ok({"read"}), "record 1: text (en): Hello, corvex!"));
    sim_.reset();
    start(with(kClassicAlone,
               {"--classic=4k", "--save-classic-dump", files_.path("4k")}));
    EXPECT_EQ(ok({"format"}),
              "formatted the MIFARE Classic 4K, UID a1b2c3d4: NDEF 1.0, room "
              "for a message of 3356 bytes\n");
    EXPECT_TRUE(has(ok({"read"}), "empty message (no record)"));
    ASSERT_EQ(sim_->stop(), 0);
    const Image card = files_.read("4k");
    // The MAD2: CRC 9e, info 00, twenty-three entries 03 e1.
    EXPECT_EQ(Image(card.begin() + 64 * 16, card.begin() + 64 * 16 + 4),
              (Image{0x9E, 0x00, 0x03, 0xE1}));
    EXPECT_EQ(
        Image(card.begin() + 3 * 16, card.begin() + 3 * 16 + 10),
        (Image{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x78, 0x77, 0x88, 0xC2}));
}

// What a Classic card would refuse is refused before anything is written:
// the image saved at the end is the one loaded.
TEST_F(Ndef, AClassicCardsRefusalsLeaveItAsItWas) {
    struct Refusal {
        std::vector<std::string> made; // how the card is made
        void (*bend)(Image &);
        std::vector<std::string> command;
        const char *error;
    };
    const std::vector<Refusal> refusals = {
        {{"--classic-ndef=url", "--ndef-read-only"},
         [](Image &) {},
         {"write", "--uri", "https://a.b"},
         "the tag is read-only (general purpose byte 43)"},
        {{"--classic-ndef=url"},
         [](Image &m) {
             // Sector 2's data read-only for key A: 07 8f 0f.
             m[11 * 16 + 6] = 0x07, m[11 * 16 + 7] = 0x8F,
                         m[11 * 16 + 8] = 0x0F;
         },
         {"write", "--mime", "text/plain", "200"},
         "block 8 is read-only (the access bits of sector 2 let key A only "
         "read it); nothing was written"},
        {{},
         [](Image &m) { m[23 * 16] = 0x01; }, // sector 5's key A
         {"format"},
         "sector 5 opens with none of the keys given; nothing was written"},
    };
    const std::string big = files_.write("200", Image(200, 'A'));
    for (const Refusal &r : refusals) {
        start(with(with(kClassicAlone, r.made),
                   {"--save-classic-dump", files_.path("made")}));
        ASSERT_EQ(sim_->stop(), 0);
        Image image = files_.read("made");
        r.bend(image);
        start(with(kClassicAlone, {"--classic-dump", files_.write("in", image),
                                   "--save-classic-dump", files_.path("out")}));
        std::vector<std::string> command = r.command;
        if (command.back() == "200")
            command.back() = big;
        const std::string err = refused(command);
        EXPECT_TRUE(has(err, r.error)) << err;
        ASSERT_EQ(sim_->stop(), 0);
        EXPECT_EQ(files_.read("out"), image) << r.error;
    }
}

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
    start({"--ultralight", "--classic=none"});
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

TEST_F(Ndef, WritesTheRecordsPeopleWriteOnTagsInOneMessage) {
    start({"--all-cards"});
    const std::string key =
        files_.write("key", {'s', 'e', 'c', 'r', 'e', 't', '1', '2', '\n'});
    Outcome o = corvex({"--port",
                        sim_->port(),
                        "--trace",
                        "ndef",
                        "write",
                        "--wifi",
                        "home",
                        "--key-file",
                        key,
                        "--app",
                        "com.example.app",
                        "--id",
                        "app1",
                        "--smart-poster",
                        "https://a.b",
                        "--title",
                        "Hi",
                        "--lang",
                        "de",
                        "--vcard",
                        "Ada",
                        "--phone",
                        "+41 44 000 00 00",
                        "--email",
                        "ada@example.org"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(has(o.out, "(4 records)")) << o.out;
    // The key went to the tag; the trace shows none of the frames that
    // carried it.
    for (const std::string &all : {o.out + o.err})
        for (const char *secret :
             {"secret12", "7365637265743132", "73 65 63 72"})
            EXPECT_FALSE(has(all, secret)) << secret;
    EXPECT_TRUE(has(o.err, "frames not shown (the message written holds a "
                           "network key)"));
    const auto shown = lines(ok({"read"}));
    const std::vector<std::string> expected = {
        "record 1: Wi-Fi configuration (application/vnd.wfa.wsc)",
        "  network home, WPA2-Personal, encryption AES, network key of 8 "
        "bytes (not shown)",
        "  MAC address ffffffffffff",
        "record 2: external type android.com:pkg (15 bytes): "
        "636f6d2e6578616d706c652e617070",
        "  ID app1",
        "record 3: smart poster https://a.b",
        "  title (de): Hi",
        "record 4: MIME text/vcard (101 bytes):",
        "  BEGIN:VCARD",
        "  VERSION:3.0",
        "  N:Ada;;;;",
        "  FN:Ada",
        "  TEL:+41 44 000 00 00",
        "  EMAIL:ada@example.org",
        "  END:VCARD"};
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 2, shown.end()),
              expected);
}

// What `ndef read --json` prints is what corvex_ndef_read_tag_json gives
// for the card the card layer finds, for every tag type.
TEST_F(Ndef, JsonIsTheCEntryPointsJson) {
    start({"--all-cards", "--classic-ndef=url"});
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
    for (const auto &[type, probe] :
         std::vector<std::pair<std::string, unsigned>>{
             {"2", CORVEX_SCAN_ULTRALIGHT},
             {"5", CORVEX_SCAN_ISO15693},
             {"4", CORVEX_SCAN_TYPE_A_CPU},
             {"classic", CORVEX_SCAN_TYPE_A}}) {
        const std::string printed = ok({"read", "--json", "--type", type});
        const int icdev = corvex_open(sim_->port().c_str(), 19200);
        corvex_card card{};
        size_t found = 0;
        ASSERT_EQ(corvex_scan(icdev, &card, 1, &found, probe), CORVEX_OK);
        char given[4096] = "";
        ASSERT_EQ(corvex_ndef_read_tag_json(icdev, &card, nullptr, given,
                                            sizeof given, &len, nullptr, 0),
                  CORVEX_NDEF_OK)
            << type;
        corvex_close(icdev);
        EXPECT_EQ(printed, std::string(given) + "\n") << type;
    }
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
             {"write", "--raw", "m.ndef", "--uri", "a"},
             {"write", "--auth", "wpa2"},
             {"write", "--wifi", "home"},
             {"write", "--wifi", "home", "--auth", "wep", "--key-file", "k"},
             {"write", "--wifi", "home", "--auth", "open", "--key-file", "k"},
             {"write", "--phone", "+41"},
             {"write", "--uri", "https://a.b", "--title", "x"},
             {"write", "--id", "x", "--uri", "https://a.b"},
             {"write", "--uri", "https://a.b", "--id", "x", "--id", "y"},
             {"write", "--app", "com"},
             {"write", "--vcard", "Ada\nTEL:1"},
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
