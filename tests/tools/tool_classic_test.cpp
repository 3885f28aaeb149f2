// tool_classic_test.cpp - `corvex classic` against corvex-sim holding a
// card image of ours: blocks and values with keys from a list, whole-card
// dumps and restores of a card with a key pair of its own in every sector
// (byte for byte, through the simulator's saved image), the refusals that
// must leave the card as it was, and late copies of the reader's replies
// that must never be taken for a later request's.
#include "tool.hpp"

#include "simulator.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

namespace {

using corvex::testing::corvex;
using corvex::testing::lines;
using corvex::testing::Outcome;
using Image = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

bool is_trailer(std::size_t block) {
    return block < 128 ? block % 4 == 3 : block % 16 == 15;
}
std::size_t sector_of(std::size_t block) {
    return block < 128 ? block / 4 : 32 + (block - 128) / 16;
}

// Key B of sector s of the per-sector card: b0+s b1 .. b5.
std::string key_b(std::size_t s) {
    char text[13];
    std::snprintf(text, sizeof text, "%02zxb1b2b3b4b5", 0xB0 + s);
    return text;
}

// A card of `blocks` blocks with UID 5e 6f 70 81, data that needs escaping
// on the line here and there, and either key A a0..a5 and key B b0..b5 in
// every trailer or (per_sector) a pair of its own in each.
Image card_image(std::size_t blocks = 64, bool per_sector = false) {
    Image image(blocks * 16);
    for (std::size_t block = 0; block < blocks; ++block) {
        std::uint8_t *b = &image[block * 16];
        for (std::size_t i = 0; i < 16; ++i)
            b[i] = static_cast<std::uint8_t>(block * 7 + i * 13);
        if (is_trailer(block)) {
            const std::uint8_t trailer[16] = {
                0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF, 0x07,
                0x80, 0x69, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
            std::copy(trailer, trailer + 16, b);
            if (per_sector) {
                b[0] = static_cast<std::uint8_t>(0xA0 + sector_of(block));
                b[10] = static_cast<std::uint8_t>(0xB0 + sector_of(block));
            }
        }
    }
    const std::uint8_t block0[16] = {
        0x5E, 0x6F, 0x70, 0x81, 0x5E ^ 0x6F ^ 0x70 ^ 0x81,
        0x08, 0x04, 0x00, 0x62, 0x63,
        0x64, 0x65, 0x66, 0x67, 0x68,
        0x69};
    std::copy(block0, block0 + 16, image.begin());
    if (blocks == 256)
        image[5] = 0x18, image[6] = 0x02;
    return image;
}

// The same card with every data block but block 0 zeroed.
Image wiped(Image image) {
    for (std::size_t block = 1; block < image.size() / 16; ++block)
        if (!is_trailer(block))
            std::fill_n(&image[block * 16], 16, 0);
    return image;
}

class Classic : public ::testing::Test {
  protected:
    // The tool against a simulator holding the image `card` (if given) and
    // saving the card at its end into "saved.mfd".
    Outcome run_against(const std::string &card, std::vector<std::string> args,
                        const std::string &input = "",
                        std::vector<std::string> sim_options = {}) {
        if (!card.empty())
            sim_options.insert(sim_options.end(),
                               {"--classic-dump", files_.path(card)});
        sim_options.insert(sim_options.end(),
                           {"--save-classic-dump", files_.path("saved.mfd")});
        corvex::sim::SimulatorProcess sim(sim_options);
        args.insert(args.begin(), {"--port", sim.port(), "classic"});
        Outcome o = corvex(args, input);
        EXPECT_EQ(sim.stop(), 0);
        return o;
    }
    Image saved() { return files_.read("saved.mfd"); }

    corvex::testing::Scratch files_;
};

TEST_F(Classic, DumpGivesBackTheCardImage) {
    files_.write("card.mfd", card_image());
    Outcome o = run_against("card.mfd", {"dump", files_.path("dump.mfd"),
                                         "--key-a", "a0a1a2a3a4a5"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(files_.read("dump.mfd"), card_image());
    auto l = lines(o.out);
    ASSERT_EQ(l.size(), 17u) << o.out;
    EXPECT_EQ(l[0], "sector  0/16 (blocks   0-  3): read with key A");
    EXPECT_EQ(l[15], "sector 15/16 (blocks  60- 63): read with key A");
    EXPECT_EQ(l[16], "1024 bytes of card 5e6f7081 written to " +
                         files_.path("dump.mfd"));
    EXPECT_EQ(o.out.find("a0a1"), std::string::npos);
    // The image holds keys: only its owner may read it.
    EXPECT_EQ(fs::status(files_.path("dump.mfd")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// With --sector-reads each 4-block sector's data comes from one sector read
// and its trailer from a block read; the large sectors of a 4K card are read
// block by block. The image is the same.
TEST_F(Classic, SectorReadsGiveTheSameImage) {
    for (std::size_t blocks : {64u, 256u}) {
        SCOPED_TRACE(blocks);
        files_.write("card.mfd", card_image(blocks));
        corvex::sim::SimulatorProcess sim(
            {"--classic-dump", files_.path("card.mfd")});
        Outcome o = corvex({"--port", sim.port(), "--trace", "classic", "dump",
                            files_.path("dump.mfd"), "--key-a", "a0a1a2a3a4a5",
                            "--sector-reads"});
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(files_.read("dump.mfd"), card_image(blocks));
        const std::size_t small_sectors = 32;
        auto count = [&](const std::string &what) {
            std::size_t n = 0;
            for (std::size_t at = 0;
                 (at = o.err.find(what, at)) != std::string::npos; ++at)
                ++n;
            return n;
        };
        const std::size_t sectors = blocks == 64 ? 16 : small_sectors;
        EXPECT_EQ(count("> rfM1readSector:"), sectors);
        EXPECT_EQ(count("> rfM1read:"),
                  blocks == 64 ? 16u : small_sectors + 8 * 16);
    }
}

TEST_F(Classic, KeysOfTheirOwnInEverySectorRoundTrip) {
    const Image card = card_image(64, true);
    files_.write("card.mfd", card);
    Outcome o =
        run_against("card.mfd", {"dump", files_.path("dump.mfd"), "--keys-from",
                                 files_.path("card.mfd")});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(files_.read("dump.mfd"), card);

    // Back onto the same card with its data wiped: the simulator saves the
    // image it started from.
    files_.write("wiped.mfd", wiped(card));
    o = run_against("wiped.mfd", {"restore", files_.path("dump.mfd"),
                                  "--keys-from", files_.path("dump.mfd")});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(saved(), card);
    auto l = lines(o.out);
    ASSERT_EQ(l.size(), 18u) << o.out;
    EXPECT_EQ(l[0], "sector  0/16 (blocks   0-  3): data written with key A "
                    "(block 0 kept: it is read-only)");
    EXPECT_EQ(l[16], "trailers of 16 sectors written");
    EXPECT_EQ(o.out.find("a0a1"), std::string::npos);
}

TEST_F(Classic, ARestoreThatFailsHalfWayLeavesEveryKeyAsItWas) {
    // The card opens with the transport key; the image brings a pair of its
    // own for every sector. The reader refuses the 20th block write: every
    // trailer is still the card's, so every sector still opens as before.
    const Image image = card_image(64, true);
    files_.write("image.mfd", image);
    Outcome o = run_against("", {"restore", files_.path("image.mfd")}, "",
                            {"--fail=03@4c#20"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("rfM1Write block 26: CORVEX_ERR_STATUS (-6): the "
                         "reader reported a failure (status byte); status "
                         "byte 03 (denied"),
              std::string::npos)
        << o.err;
    const Image card = saved();
    ASSERT_EQ(card.size(), 1024u);
    const std::uint8_t transport[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0xFF, 0x07, 0x80, 0x69, 0xFF, 0xFF,
                                        0xFF, 0xFF, 0xFF, 0xFF};
    const Image zeros(16, 0);
    for (std::size_t block = 1; block < 64; ++block) {
        // The simulator's injected failure replaces the answer to a write
        // it carried out: block 26 holds the image too.
        const std::uint8_t *want = is_trailer(block) ? transport
                                   : block <= 26     ? &image[block * 16]
                                                     : zeros.data();
        EXPECT_TRUE(std::equal(want, want + 16, &card[block * 16]))
            << "block " << block;
    }
}

TEST_F(Classic, KeyListOpensTheSectorWithItsThirdKey) {
    std::ofstream(files_.path("keys.txt"))
        << "# our keys\nffffffffffff\n\n  c0c1c2c3c4c5   # not this one "
           "either\na0a1a2a3a4a5\n";
    const std::vector<std::string> sim = {"--classic-key-a", "a0a1a2a3a4a5",
                                          "--classic-key-b", "d0d1d2d3d4d5"};
    const std::string keys = files_.path("keys.txt");
    Outcome o = run_against(
        "", {"write", "9", "00112233445566778899aabbccddeeff", "--keys", keys},
        "", sim);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "ok\n");
    const Image after = saved();
    EXPECT_EQ(std::vector<std::uint8_t>(after.begin() + 9 * 16,
                                        after.begin() + 10 * 16),
              (std::vector<std::uint8_t>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55,
                                         0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                         0xCC, 0xDD, 0xEE, 0xFF}));

    corvex::sim::SimulatorProcess card(sim);
    auto tool = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"--port", card.port(), "classic"});
        args.insert(args.end(), {"--keys", keys});
        return corvex(args);
    };
    o = tool({"write", "4", "000102030405060708090a0b0c0d0e0f"});
    ASSERT_EQ(o.status, 0) << o.err;
    o = tool({"read", "4", "63", "0x3c"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "block 4: 000102030405060708090a0b0c0d0e0f\n"
                     "block 63: 000000000000ff078069d0d1d2d3d4d5\n"
                     "block 60: 00000000000000000000000000000000\n");
    const std::vector<std::pair<std::vector<std::string>, std::string>> values =
        {{{"value", "5", "set", "100"}, "100\n"},
         {{"value", "5", "inc", "50"}, "150\n"},
         {{"value", "5", "dec", "0x96"}, "0\n"},
         {{"value", "5", "dec", "7"}, "-7\n"},
         {{"value", "5", "get"}, "-7\n"},
         {{"value", "6", "set", "-2147483648"}, "-2147483648\n"}};
    for (const auto &[args, out] : values) {
        o = tool(args);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, out) << ::testing::PrintToString(args);
    }
    o = tool({"value", "4", "get"}); // block 4 holds data, not a value
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("rfM1ReadVal block 4: CORVEX_ERR_STATUS (-6)"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("status byte 05 (card error: not a value block"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(o.err.find("a0a1"), std::string::npos) << o.err;
}

TEST_F(Classic, AFourKImageOntoAOneKCardIsRefusedUntouched) {
    files_.write("card.mfd", card_image());
    files_.write("big.mfd", card_image(256));
    Outcome o = run_against("card.mfd", {"restore", files_.path("big.mfd"),
                                         "--key-a", "a0a1a2a3a4a5"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("is a 4K image (40 sectors), larger than the card's "
                         "1K (SAK 08, 16 sectors); nothing was written"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(saved(), card_image());
}

TEST_F(Classic, APaddedOneKImageIsRestoredAsOneK) {
    files_.write("card.mfd", wiped(card_image()));
    Image padded = card_image();
    padded.resize(4096, 0);
    files_.write("padded.mfd", padded);
    Outcome o = run_against("card.mfd", {"restore", files_.path("padded.mfd"),
                                         "--key-a", "a0a1a2a3a4a5"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(lines(o.out)[0], "note: " + files_.path("padded.mfd") +
                                   " is a 1K image padded with zeros to "
                                   "4096 bytes; restoring it as 1K");
    EXPECT_EQ(saved(), card_image());
}

TEST_F(Classic, FourKCardDumpsAsTheSimulatorSavesIt) {
    // The SAK says 4K: --4k only confirms it.
    for (bool confirmed : {true, false}) {
        std::vector<std::string> args = {"dump", files_.path("dump.mfd")};
        if (confirmed)
            args.push_back("--4k");
        Outcome o = run_against("", args, "", {"--classic=4k"});
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        ASSERT_EQ(saved().size(), 4096u);
        EXPECT_EQ(files_.read("dump.mfd"), saved());
        auto l = lines(o.out);
        ASSERT_EQ(l.size(), 41u) << o.out;
        EXPECT_EQ(l[39], "sector 39/40 (blocks 240-255): read with key A");
    }
}

TEST_F(Classic, TheSizeComesFromTheSak) {
    Outcome o = run_against("", {"dump", files_.path("dump.mfd"), "--4k"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("--4k given, but the card's SAK 08 says 1K; nothing "
                         "was written"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(files_.path("dump.mfd")));
    o = run_against("", {"read", "64"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("block 64 is beyond the card's 64 blocks (1K, SAK "
                         "08)"),
              std::string::npos)
        << o.err;
}

TEST_F(Classic, KeyBOpensWhatKeyADoesNot) {
    files_.write("card.mfd", card_image());
    Outcome o = run_against("card.mfd",
                            {"dump", files_.path("dump.mfd"), "--key-a",
                             "ffffffffffff", "--key-b", "-"},
                            "b0b1b2b3b4b5\n");
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("sector 15/16 (blocks  60- 63): read with key B"),
              std::string::npos)
        << o.out;
    Image dump = files_.read("dump.mfd"), card = card_image();
    ASSERT_EQ(dump.size(), card.size());
    for (std::size_t block = 0; block < 64; ++block) {
        // Key A never reads back, and only key A was wrong.
        std::size_t from = is_trailer(block) ? 6 : 0;
        EXPECT_TRUE(std::equal(&dump[block * 16 + from], &dump[block * 16 + 16],
                               &card[block * 16 + from]))
            << "block " << block;
    }
}

TEST_F(Classic, PartialDumpWritesWhatOpensAndNamesTheRest) {
    const Image card = card_image(64, true);
    files_.write("card.mfd", card);
    std::ofstream keys(files_.path("keys.txt"));
    for (std::size_t s = 0; s < 16; ++s)
        if (s != 5 && s != 11)
            keys << key_b(s) << "\n";
    keys.close();
    std::vector<std::string> args = {"dump", files_.path("dump.mfd"), "--keys",
                                     files_.path("keys.txt")};
    Outcome o = run_against("card.mfd", args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("sector  5/16 (blocks  20- 23): no key given opens "
                         "it; nothing was written to"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(files_.path("dump.mfd")));

    args.push_back("--partial");
    o = run_against("card.mfd", args);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("sector 11/16 (blocks  44- 47): no key given opens "
                         "it, left as zeros"),
              std::string::npos)
        << o.out;
    EXPECT_NE(o.err.find("2 of 16 sectors did not open and are zeros in " +
                         files_.path("dump.mfd") + ": 5, 11"),
              std::string::npos)
        << o.err;
    Image dump = files_.read("dump.mfd");
    ASSERT_EQ(dump.size(), 1024u);
    for (std::size_t block = 0; block < 64; ++block) {
        std::size_t s = sector_of(block);
        bool missing = s == 5 || s == 11;
        for (std::size_t i = 0; i < 16; ++i) {
            // Opened with key B: key A reads as zeros.
            bool unknown_key_a = is_trailer(block) && i < 6;
            std::uint8_t want =
                missing || unknown_key_a ? 0 : card[block * 16 + i];
            ASSERT_EQ(dump[block * 16 + i], want)
                << "block " << block << " byte " << i;
        }
    }
}

// Every authentication's answer comes a second time 5 ms later, and each
// block read's answer is held back 15 ms. The simulator writes in the order
// things fall due, so the copy reaches the line before the answer of the
// read that follows the authentication, whatever the load: the read must
// skip it (another command's reply). Every request must take a reply that
// echoes its own command (the trace shows them all), and the dump is either
// the card byte for byte or a failure the tool reports.
TEST_F(Classic, DumpTakesOnlyItsOwnRepliesBehindLateCopies) {
    files_.write("card.mfd", card_image());
    corvex::sim::SimulatorProcess sim({"--classic-dump",
                                       files_.path("card.mfd"),
                                       "--late-copy=5@4a", "--delay=15@4b"});
    Outcome o = corvex({"--port", sim.port(), "--trace", "classic", "dump",
                        files_.path("dump.mfd"), "--key-a", "a0a1a2a3a4a5"});
    EXPECT_EQ(sim.stop(), 0);
    const std::regex request(R"(^> \w+: .*\| command ([0-9a-f]{2}) )");
    const std::regex reply(R"(^< reply: .*\| command ([0-9a-f]{2}) )");
    std::string sent;
    std::size_t replies = 0;
    for (const std::string &line : lines(o.err)) {
        std::smatch m;
        if (std::regex_search(line, m, request)) {
            sent = m[1];
        } else if (std::regex_search(line, m, reply)) {
            ++replies;
            EXPECT_EQ(m[1].str(), sent)
                << "taken for a request of " << sent << ": " << line;
        }
    }
    if (o.status == 0) {
        EXPECT_EQ(files_.read("dump.mfd"), card_image());
        EXPECT_GT(replies, 16u * 5);
    } else {
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("corvex: "), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(files_.path("dump.mfd")));
    }
}

TEST_F(Classic, NoKeyThatOpensTheSectorIsAFailure) {
    files_.write("card.mfd", card_image());
    Outcome o = run_against("card.mfd", {"dump", files_.path("dump.mfd")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("corvex: classic: sector  0/16 (blocks   0-  3): no "
                         "key given opens it"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(files_.path("dump.mfd")));
    o = run_against("card.mfd", {"restore", files_.path("card.mfd"), "--key-a",
                                 "a0a1a2a3a4a5"});
    EXPECT_EQ(o.status, 0) << o.err;
    files_.write("other.mfd", card_image(64, true));
    o = run_against("card.mfd", {"restore", files_.path("other.mfd"),
                                 "--keys-from", files_.path("other.mfd")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("sector  1/16 (blocks   4-  7): no key given opens "
                         "it; nothing was written"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(saved(), card_image());
}

} // namespace
