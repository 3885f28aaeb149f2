// tool_tags_test.cpp - `corvex ntag` and `corvex iso15693` dumps and
// restores against one corvex-sim each, which keeps the card's memory from
// run to run: a restore changes exactly the user pages or blocks that
// differ, and what it must not write stays as the card had it; an NTAG
// protected with a password and unprotected again; `corvex tag info` on
// each.
#include "tool.hpp"

#include "simulator.hpp"

#include <gtest/gtest.h>

namespace {

using corvex::testing::corvex;
using corvex::testing::Outcome;
using Image = std::vector<std::uint8_t>;

class Tags : public ::testing::Test {
  protected:
    Outcome tool(corvex::sim::SimulatorProcess &sim,
                 std::vector<std::string> args, const std::string &input = "") {
        args.insert(args.begin(), {"--port", sim.port()});
        return corvex(args, input);
    }
    Image dump(corvex::sim::SimulatorProcess &sim, const char *family,
               const std::string &name, const std::string &input = "",
               std::vector<std::string> more = {}) {
        std::vector<std::string> args = {family, "dump", files_.path(name)};
        args.insert(args.end(), more.begin(), more.end());
        Outcome o = tool(sim, args, input);
        EXPECT_EQ(o.status, 0) << o.err;
        return files_.read(name);
    }
    static void fill(Image &image, std::size_t from, std::size_t to,
                     std::uint8_t seed) {
        for (std::size_t i = from; i < to; ++i)
            image[i] = static_cast<std::uint8_t>(seed + i * 7);
    }

    corvex::testing::Scratch files_;
};

TEST_F(Tags, NtagRestoreWritesTheUserPagesThatDiffer) {
    corvex::sim::SimulatorProcess sim({"--no-card", "--ntag=213"});
    Image card = dump(sim, "ntag", "card.bin");
    ASSERT_EQ(card.size(), 45u * 4);
    Image image = card;
    fill(image, 4 * 4, 11 * 4, 0x10);  // pages 4-10: user data
    fill(image, 0, 4 * 4, 0x55);       // UID, lock bytes, CC: never
    fill(image, 40 * 4, 45 * 4, 0x66); // lock and configuration: never
    files_.write("image.bin", image);
    Outcome o = tool(sim, {"ntag", "restore", files_.path("image.bin")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "7 of 36 user pages written (pages 4-39), the others "
                     "already held the image; pages 0-3 and pages 40-44 kept "
                     "as the card has them\n");
    Image after = dump(sim, "ntag", "after.bin");
    Image expected = card;
    std::copy(image.begin() + 16, image.begin() + 44, expected.begin() + 16);
    EXPECT_EQ(after, expected);
    // Restored once more, nothing differs: nothing is written.
    o = tool(sim, {"ntag", "restore", files_.path("image.bin")});
    EXPECT_EQ(o.out.rfind("0 of 36 user pages written", 0), 0u) << o.out;
}

TEST_F(Tags, NtagPagesBehindThePasswordNeedIt) {
    corvex::sim::SimulatorProcess sim({"--no-card", "--ntag=215",
                                       "--ntag-auth0", "20", "--ntag-password",
                                       "5a6b7c8d"});
    Image card = dump(sim, "ntag", "card.bin");
    ASSERT_EQ(card.size(), 135u * 4);
    Image image = card;
    fill(image, 18 * 4, 23 * 4, 0x20); // pages 18-22, AUTH0 is 20
    files_.write("image.bin", image);
    Outcome o = tool(sim, {"ntag", "restore", files_.path("image.bin")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("pages 20-22 need the card's password (AUTH0 is 20): "
                         "give --password; nothing was written"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(dump(sim, "ntag", "same.bin"), card);
    o = tool(sim,
             {"ntag", "restore", files_.path("image.bin"), "--password", "-"},
             "01020304\n");
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("refused the password (status byte 02"),
              std::string::npos)
        << o.err;
    o = tool(sim,
             {"ntag", "restore", files_.path("image.bin"), "--password", "-"},
             "5a6b7c8d\n");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.rfind("5 of 126 user pages written", 0), 0u) << o.out;
    EXPECT_EQ(o.out.find("5a6b"), std::string::npos);
    EXPECT_EQ(dump(sim, "ntag", "after.bin"), image);
}

TEST_F(Tags, NtagProtectAndUnprotectRoundTrip) {
    corvex::sim::SimulatorProcess sim(
        {"--no-card", "--ntag=215", "--save-ntag-dump", files_.path("out")});
    Outcome o = tool(sim,
                     {"ntag", "protect", "--password", "-", "--pack", "8081",
                      "--from-page", "16", "--reads"},
                     "11223344\n");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "protected the NTAG215, UID 046e215a9b3480: pages from 16 "
                     "on need the password for writes and reads; PACK 8081\n");
    EXPECT_EQ(o.out.find("1122"), std::string::npos);
    EXPECT_NE(tool(sim, {"ndef", "read"}).err.find("--password"),
              std::string::npos);
    EXPECT_EQ(tool(sim, {"ndef", "read", "--password", "11223344"}).status, 0);
    o = tool(sim, {"ntag", "unprotect", "--password", "00000000"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("refused the one given"), std::string::npos) << o.err;
    o = tool(sim, {"ntag", "unprotect", "--password", "11223344"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("unprotected the card 046e215a9b3480"),
              std::string::npos);
    EXPECT_EQ(tool(sim, {"ndef", "read"}).status, 0);
    EXPECT_NE(tool(sim, {"ntag", "unprotect", "--password", "11223344"})
                  .out.find("is not password-protected"),
              std::string::npos);
    ASSERT_EQ(sim.stop(), 0);
    // AUTH0 off, PROT off (the counter stays enabled), the factory PWD and
    // PACK: pages 131 to 134.
    const Image saved = files_.read("out");
    EXPECT_EQ(Image(saved.begin() + 131 * 4, saved.end()),
              (Image{0x04, 0x00, 0x00, 0xFF, 0x10, 0x05, 0x00, 0x00, 0xFF, 0xFF,
                     0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(Tags, NtagProtectRefusesWhatItCannotDo) {
    corvex::sim::SimulatorProcess plain({"--no-card", "--ultralight"});
    Outcome o = tool(plain, {"ntag", "protect", "--password", "11223344"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("has no password; nothing was written"),
              std::string::npos)
        << o.err;
    for (const std::vector<std::string> &args :
         std::vector<std::vector<std::string>>{
             {"ntag", "protect"},
             {"ntag", "protect", "--password", "1122"},
             {"ntag", "protect", "--password", "11223344", "--pack", "80"},
             {"ntag", "protect", "--password", "11223344", "--from-page",
              "256"},
             {"ntag", "unprotect", "--password", "11223344", "--reads"}}) {
        o = tool(plain, args);
        EXPECT_EQ(o.status, 2) << ::testing::PrintToString(args) << o.err;
    }
}

TEST_F(Tags, TagInfoShowsMemoryContainerLocksAndPassword) {
    corvex::sim::SimulatorProcess ntag(
        {"--no-card", "--ntag=213", "--ntag-auth0", "16"});
    // L8 (page 8) in the static lock bytes, dynamic bit 0 (pages 16-17).
    ASSERT_EQ(tool(ntag, {"rfInitType", "41"}).status, 0);
    ASSERT_EQ(tool(ntag, {"rfULSelect"}).status, 0);
    ASSERT_EQ(tool(ntag, {"rfULWrite", "02", "00000001"}).status, 0);
    // Page 40 is behind AUTH0: the factory password opens it.
    ASSERT_EQ(tool(ntag, {"rfNtagPasswordAuth", "ffffffff"}).status, 0);
    ASSERT_EQ(tool(ntag, {"rfULWrite", "28", "01000000"}).status, 0);
    Outcome o = tool(ntag, {"tag", "info"});
    ASSERT_EQ(o.status, 0) << o.err;
    const std::string table = corvex::testing::squeezed(o.out);
    for (const char *line :
         {"Type 2 tag NTAG213, UID 046e215a9b3480\n",
          "\n memory 45 pages of 4 bytes: UID and static lock bytes 0-2, "
          "capability container 3, user memory 4-39 (144 bytes), dynamic lock "
          "bytes 40, configuration 41-44\n",
          "\n container e1101200: NDEF 1.0, room for a message of 142 bytes, "
          "writable\n",
          "\n lock bits static 0001, dynamic 010000: pages 8, 16-17 locked\n",
          "\n AUTH0 16: pages from 16 need the password\n",
          "\n ACCESS 10: the password guards writes only (PROT 0)",
          "\n NFC counter 1\n"})
        EXPECT_NE(table.find(line), std::string::npos) << line << table;
    o = tool(ntag, {"tag", "info", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    for (const char *part :
         {"{\"type\": \"Type 2\", ", "\"uid\": \"046e215a9b3480\"",
          "\"locked_pages\":[8,16,17]", "\"auth0\": 16", "\"prot\":false",
          "\"state\":\"ndef\",\"version\":\"1.0\","
          "\"capacity\":142,\"writable\":true"})
        EXPECT_NE(o.out.find(part), std::string::npos) << part << o.out;

    corvex::sim::SimulatorProcess vicinity(
        {"--no-card", "--iso15693=tag", "--iso15693-locked", "3,5-7"});
    o = tool(vicinity, {"tag", "info"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(corvex::testing::squeezed(o.out).find(
                  "\n locked blocks blocks 3, 5-7\n"),
              std::string::npos)
        << o.out;
    EXPECT_NE(tool(vicinity, {"tag", "info", "--json"})
                  .out.find("\"locked_blocks\":[3,5,6,7]"),
              std::string::npos);
    EXPECT_EQ(tool(vicinity, {"tag", "info", "--type", "2"}).status, 3);
}

TEST_F(Tags, NtagImageOfAnotherSizeIsRefused) {
    corvex::sim::SimulatorProcess small({"--no-card", "--ultralight"});
    Image ultralight = dump(small, "ntag", "ul.bin");
    EXPECT_EQ(ultralight.size(), 16u * 4);
    corvex::sim::SimulatorProcess big({"--no-card", "--ntag=216"});
    Image card = dump(big, "ntag", "card.bin");
    Outcome o = tool(big, {"ntag", "restore", files_.path("ul.bin")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("holds 16 pages, the NTAG216 in the field 231; "
                         "nothing was written"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(dump(big, "ntag", "same.bin"), card);
}

TEST_F(Tags, Iso15693RoundTripsAndKeepsOffLockedBlocks) {
    corvex::sim::SimulatorProcess sim(
        {"--no-card", "--iso15693=tag", "--iso15693-blocks", "64"});
    Image card = dump(sim, "iso15693", "card.bin");
    ASSERT_EQ(card.size(), 64u * 4);
    Image image = card;
    fill(image, 8 * 4, 40 * 4, 0x30); // blocks 8-39, across two reads
    files_.write("image.bin", image);
    Outcome o = tool(sim, {"iso15693", "restore", files_.path("image.bin")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "32 of 64 blocks of tag e004010012345678 written, the "
                     "others already held the image\n");
    EXPECT_EQ(dump(sim, "iso15693", "after.bin"), image);

    // Block 50 locked, then an image changing blocks 45 and 50.
    ASSERT_EQ(tool(sim, {"rfInitType", "31"}).status, 0);
    ASSERT_EQ(
        tool(sim, {"ISO15693LockBlock", "22", "78563412000104e0", "32"}).status,
        0);
    Image locked = image;
    fill(locked, 45 * 4, 46 * 4, 0x40);
    fill(locked, 50 * 4, 51 * 4, 0x40);
    files_.write("locked.bin", locked);
    o = tool(sim, {"iso15693", "restore", files_.path("locked.bin")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("block 50 is locked and differs from the image; "
                         "nothing was written"),
              std::string::npos)
        << o.err;
    EXPECT_EQ(dump(sim, "iso15693", "same.bin"), image);
    o = tool(sim, {"iso15693", "restore", files_.path("card.bin")});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(dump(sim, "iso15693", "back.bin"), card);
}

} // namespace
