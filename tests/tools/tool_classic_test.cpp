// tool_classic_test.cpp - `corvex classic dump` and `restore` against
// corvex-sim holding a card image of ours: the dump gives back the image,
// a restore onto a wiped card makes the simulator save the same image, and
// a 4K card and key B take their own paths.
#include "tool.hpp"

#include "simulator.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using corvex::testing::corvex;
using corvex::testing::lines;
using corvex::testing::Outcome;
using Image = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

bool is_trailer(std::size_t block) {
    return block < 128 ? block % 4 == 3 : block % 16 == 15;
}

// A 1K card with UID 5e 6f 70 81, data that needs escaping on the line
// here and there, key A a0..a5 and key B b0..b5 in every trailer.
Image card_image() {
    Image image(1024);
    for (std::size_t block = 0; block < 64; ++block) {
        std::uint8_t *b = &image[block * 16];
        for (std::size_t i = 0; i < 16; ++i)
            b[i] = static_cast<std::uint8_t>(block * 7 + i * 13);
        if (is_trailer(block)) {
            const std::uint8_t trailer[16] = {
                0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xFF, 0x07,
                0x80, 0x69, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
            std::copy(trailer, trailer + 16, b);
        }
    }
    const std::uint8_t block0[16] = {
        0x5E, 0x6F, 0x70, 0x81, 0x5E ^ 0x6F ^ 0x70 ^ 0x81,
        0x08, 0x04, 0x00, 0x62, 0x63,
        0x64, 0x65, 0x66, 0x67, 0x68,
        0x69};
    std::copy(block0, block0 + 16, image.begin());
    return image;
}

class Classic : public ::testing::Test {
  protected:
    // The tool against a simulator holding `image` (if any) and saving the
    // card at its end into `saved`.
    Outcome run_against(const std::vector<std::string> &sim_options,
                        std::vector<std::string> args,
                        const std::string &input = "") {
        corvex::sim::SimulatorProcess sim(sim_options);
        args.insert(args.begin(), {"--port", sim.port(), "classic"});
        Outcome o = corvex(args, input);
        EXPECT_EQ(sim.stop(), 0);
        return o;
    }

    corvex::testing::Scratch files_;
};

TEST_F(Classic, DumpGivesBackTheCardImage) {
    files_.write("card.mfd", card_image());
    Outcome o = run_against(
        {"--classic-dump", files_.path("card.mfd")},
        {"dump", files_.path("dump.mfd"), "--key-a", "a0a1a2a3a4a5"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(files_.read("dump.mfd"), card_image());
    auto l = lines(o.out);
    ASSERT_EQ(l.size(), 17u) << o.out;
    EXPECT_EQ(l[0], "sector  0/16 (blocks   0-  3): read with key A");
    EXPECT_EQ(l[15], "sector 15/16 (blocks  60- 63): read with key A");
    EXPECT_EQ(l[16], "1024 bytes of card 5e6f7081 written to " +
                         files_.path("dump.mfd"));
    EXPECT_EQ(o.out.find("a0a1"), std::string::npos);
}

TEST_F(Classic, RestoreOntoAWipedCardRecreatesTheImage) {
    Image wiped = card_image();
    for (std::size_t block = 1; block < 64; ++block)
        if (!is_trailer(block))
            std::fill_n(&wiped[block * 16], 16, 0);
    files_.write("wiped.mfd", wiped);
    files_.write("card.mfd", card_image());
    Outcome o = run_against(
        {"--classic-dump", files_.path("wiped.mfd"), "--save-classic-dump",
         files_.path("saved.mfd")},
        {"restore", files_.path("card.mfd"), "--key-a", "a0a1a2a3a4a5"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(files_.read("saved.mfd"), card_image());
    auto l = lines(o.out);
    ASSERT_EQ(l.size(), 17u) << o.out;
    EXPECT_EQ(l[0], "sector  0/16 (blocks   0-  3): written with key A "
                    "(block 0 kept: it is read-only)");
}

TEST_F(Classic, FourKCardDumpsAsTheSimulatorSavesIt) {
    Outcome o = run_against(
        {"--classic=4k", "--save-classic-dump", files_.path("saved.mfd")},
        {"dump", files_.path("dump.mfd"), "--4k"});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    Image saved = files_.read("saved.mfd");
    ASSERT_EQ(saved.size(), 4096u);
    EXPECT_EQ(files_.read("dump.mfd"), saved);
    auto l = lines(o.out);
    ASSERT_EQ(l.size(), 41u) << o.out;
    EXPECT_EQ(l[39], "sector 39/40 (blocks 240-255): read with key A");
}

TEST_F(Classic, KeyBOpensWhatKeyADoesNot) {
    files_.write("card.mfd", card_image());
    Outcome o = run_against({"--classic-dump", files_.path("card.mfd")},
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

TEST_F(Classic, NoKeyThatOpensTheSectorIsAFailure) {
    files_.write("card.mfd", card_image());
    Outcome o = run_against({"--classic-dump", files_.path("card.mfd")},
                            {"dump", files_.path("dump.mfd")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("corvex: classic: sector  0/16 (blocks   0-  3): no "
                         "key given opens it"),
              std::string::npos)
        << o.err;
    EXPECT_FALSE(fs::exists(files_.path("dump.mfd")));
}

} // namespace
