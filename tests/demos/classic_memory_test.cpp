// classic_memory_test.cpp - the Classic demos against a card loaded from a
// dump and saved again when the simulator ends: the UID, the read-back and
// the values they print are the card's own memory, and the memory afterwards
// holds exactly what the program wrote and computed.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvex::demos {
namespace {

using Image = std::vector<std::uint8_t>;
using Block = std::array<std::uint8_t, 16>;

constexpr std::size_t block_size = 16;

// A Classic 1K image with the UID 4e 61 7c 1d, every data block filled with
// 0x5a and every trailer holding the transport key and access bits.
Image starting_image() {
    Image image(1024, 0x5a);
    const std::array<std::uint8_t, 16> b0 = {
        0x4e, 0x61, 0x7c, 0x1d, 0x4e ^ 0x61 ^ 0x7c ^ 0x1d,
        0x08, 0x04, 0x00, 0x62, 0x63,
        0x64, 0x65, 0x66, 0x67, 0x68,
        0x69};
    std::copy(b0.begin(), b0.end(), image.begin());
    const std::array<std::uint8_t, 16> trailer = {
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x07,
        0x80, 0x69, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    for (std::size_t sector = 0; sector < 16; ++sector) {
        std::copy(trailer.begin(), trailer.end(),
                  image.begin() +
                      static_cast<long>((sector * 4 + 3) * block_size));
    }
    return image;
}

Block block_of(const Image &image, std::size_t number) {
    Block b{};
    std::copy_n(image.begin() + static_cast<long>(number * block_size),
                block_size, b.begin());
    return b;
}

void write_file(const std::filesystem::path &path, const Image &image) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(image.data()),
              static_cast<std::streamsize>(image.size()));
    ASSERT_TRUE(out.good()) << path;
}

Image read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Image(std::istreambuf_iterator<char>(in), {});
}

// The value 50 in the standard value-block layout: value, its complement,
// value, then an address byte, its complement, the address, its complement.
void expect_value_50(const Block &b) {
    const Block value_part = {0x32, 0x00, 0x00, 0x00, 0xcd, 0xff, 0xff, 0xff,
                              0x32, 0x00, 0x00, 0x00, 0,    0,    0,    0};
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(b[i], value_part[i]) << "byte " << i;
    }
    EXPECT_EQ(b[12], b[14]);
    EXPECT_EQ(b[13], b[15]);
    EXPECT_EQ(b[12], static_cast<std::uint8_t>(~b[13]));
}

class ClassicMemory : public testing::TestWithParam<std::string> {};

TEST_P(ClassicMemory, PrintsAndLeavesTheCardsOwnMemory) {
    // A folder of this run's own: two suites (two build trees) may run the
    // same test at the same time.
    std::string folder =
        testing::TempDir() + "classic_memory_" + GetParam() + "_XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::filesystem::path dir = folder;
    const Image before = starting_image();
    write_file(dir / "before.mfd", before);

    const Outcome outcome = run(
        {CORVEX_SIM, "run", "--classic-dump=" + (dir / "before.mfd").string(),
         "--save-classic-dump=" + (dir / "after.mfd").string(), "--",
         demo_path(GetParam())});
    EXPECT_EQ(outcome.exit_status, 0) << outcome.err;

    const auto lines = lines_of(outcome.out);
    ASSERT_EQ(lines.size(), 25u) << outcome.out << outcome.err;
    EXPECT_EQ(lines[7], "TagNo:4e617c1d");
    EXPECT_EQ(lines[13], "Read data:00112233445566778899aabbccddeeff");
    EXPECT_EQ(lines[18], "Read value:32000000");
    EXPECT_EQ(lines[22], "Read value:32000000");
    EXPECT_EQ(lines[24], "M1 Test OK ");

    const Image after = read_file(dir / "after.mfd");
    ASSERT_EQ(after.size(), before.size());
    const Block pattern = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(block_of(after, 4), pattern);
    expect_value_50(block_of(after, 5));
    expect_value_50(block_of(after, 6));
    // Nothing outside blocks 4 to 6 changed.
    for (std::size_t n = 0; n < 64; ++n) {
        if (n < 4 || n > 6) {
            EXPECT_EQ(block_of(after, n), block_of(before, n)) << "block " << n;
        }
    }
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Demos, ClassicMemory,
                         testing::Values("corvex_selfcheck",
                                         "classic_card_check"),
                         [](const auto &name) { return name.param; });

} // namespace
} // namespace corvex::demos
