// The virtual Classic card through the library on a pseudo-terminal: which
// keys open a sector, what a write leaves on the card, the value-block
// format after the value commands, and a halted card woken only by 0x52.
#include "cards_e2e.hpp"

#include <algorithm>

namespace corvex::sim {
namespace {

using test::Buffer;

// Drives the simulated Classic card with two known sector keys, checking the library's results
// and, for some writes, the card's own memory. The fixture's setup configures the keys, starts the
// reader and selects the card through activate; a test then authenticates a sector before it
// touches the blocks. card_block looks into the model directly, so a write can be confirmed
// without relying on the read command.
constexpr std::array<unsigned char, 6> kKeyA = {0xA0, 0xA1, 0xA2,
                                                0xA3, 0xA4, 0xA5};
constexpr std::array<unsigned char, 6> kKeyB = {0xB0, 0xB1, 0xB2,
                                                0xB3, 0xB4, 0xB5};

class ClassicOnPty : public test::ReaderOnPty {
  protected:
    void SetUp() override {
        ReaderConfig c;
        c.classic_key_a = kKeyA;
        c.classic_key_b = kKeyB;
        // Alone: the Type A CPU card would answer the requests it does not.
        c.typea_cpu = false;
        start(c);
        prepare(0x41);
        activate();
    }
    // Request, anticollision and select must run in this order, since select needs the UID that
    // anticollision returns. The request uses 0x52, which also reaches a halted card, so a test
    // can call this again midway.
    void activate() {
        unsigned char atqa[2] = {};
        Buffer uid{};
        unsigned char len = 0;
        unsigned char sak = 0;
        ASSERT_EQ(rfRequest(0, 0x52, atqa), 0);
        ASSERT_EQ(rfAnticoll(0, 4, uid.data(), &len), 0);
        ASSERT_EQ(len, 4);
        ASSERT_EQ(rfSelect(0, uid.data(), 4, &sak), 0);
        EXPECT_EQ(sak, 0x08);
    }
    std::array<unsigned char, 16> card_block(std::size_t n) {
        return inspect([n](VirtualReader &r) {
            std::array<unsigned char, 16> b{};
            auto bytes = r.classic()->block(n);
            // The bytes are copied inside the callback, so the returned array does not refer to
            // the model's memory.
            std::copy(bytes.begin(), bytes.end(), b.begin());
            return b;
        });
    }
};

struct KeyCase {
    const char *name;
    unsigned char mode;
    std::array<unsigned char, 6> key;
    int result;
};

class ClassicKeys : public ClassicOnPty,
                    public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ClassicKeys, OnlyTheSectorsOwnKeyOpensIt) {
    const KeyCase &c = GetParam();
    // Authentication opens a whole sector: block 4 is the first of sector 1 (4 / 4 = 1), which is
    // why block 5 is the one read below. Mode 0x60 presents the key as key A, 0x61 as key B.
    EXPECT_EQ(rfM1Authentication2(0, c.mode, 4, c.key.data()), c.result);
    Buffer data{};
    unsigned char len = 0;
    if (c.result == 0) {
        EXPECT_EQ(rfM1read(0, 5, data.data(), &len), 0);
        EXPECT_EQ(len, 16);
    } else {
        // The status is checked before the next read because it comes from the library's shared
        // receive buffer, which another exchange would refill.
        EXPECT_EQ(last_status(), status::auth_failed);
        EXPECT_EQ(rfM1read(0, 5, data.data(), &len), -6);
    }
}

// The case key_b_as_a presents a key that is valid for the sector but in the wrong mode, so a
// match against either key is not enough.
INSTANTIATE_TEST_SUITE_P(
    Keys, ClassicKeys,
    ::testing::Values(
        KeyCase{"right_key_a", 0x60, kKeyA, 0},
        KeyCase{"other_key_b", 0x61, kKeyB, 0},
        KeyCase{"key_b_as_a", 0x60, kKeyB, -6},
        KeyCase{"wrong_key", 0x60, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -6}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(ClassicOnPty, ReadsBackWhatItWrote) {
    const std::array<unsigned char, 16> pattern = {
        0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    ASSERT_EQ(rfM1Authentication2(0, 0x60, 4, kKeyA.data()), 0);
    ASSERT_EQ(rfM1Write(0, 4, pattern.data()), 0);
    Buffer data{};
    unsigned char len = 0;
    ASSERT_EQ(rfM1read(0, 4, data.data(), &len), 0);
    EXPECT_TRUE(std::equal(pattern.begin(), pattern.end(), data.begin()));
    EXPECT_EQ(card_block(4), pattern);
    // Block 8 lies in sector 2, which was not opened.
    EXPECT_EQ(rfM1Write(0, 8, pattern.data()), -6);
    EXPECT_EQ(last_status(), status::denied);
}

TEST_F(ClassicOnPty, ValueCommandsKeepTheStandardFormat) {
    // Amounts are four bytes, least significant first: 100 (0x64) plus 50 (0x32) minus 100 leaves
    // 50, the 0x32 expected below.
    const unsigned char init[4] = {0x64, 0, 0, 0};
    const unsigned char inc[4] = {0x32, 0, 0, 0};
    const unsigned char dec[4] = {0x64, 0, 0, 0};
    ASSERT_EQ(rfM1Authentication2(0, 0x61, 4, kKeyB.data()), 0);
    ASSERT_EQ(rfM1InitVal(0, 5, init), 0);
    ASSERT_EQ(rfM1Increment(0, 5, inc), 0);
    ASSERT_EQ(rfM1Decrement(0, 5, dec), 0);
    unsigned char value[4] = {};
    ASSERT_EQ(rfM1ReadVal(0, 5, value), 0);
    EXPECT_EQ(std::vector<unsigned char>(value, value + 4),
              (std::vector<unsigned char>{0x32, 0, 0, 0}));
    // A value block stores the value, its complement and the value again, then the address byte
    // and its complement twice: 0x32 pairs with 0xCD, and block 5 gives 05 FA 05 FA.
    const std::array<unsigned char, 16> fifty = {
        0x32, 0, 0, 0, 0xCD, 0xFF, 0xFF, 0xFF,
        0x32, 0, 0, 0, 0x05, 0xFA, 0x05, 0xFA};
    EXPECT_EQ(card_block(5), fifty);
    // Restore loads block 5 into the card's internal register and transfer writes that to block 6.
    // Both lie in sector 1, so the one authentication covers them.
    ASSERT_EQ(rfM1Restore(0, 5), 0);
    ASSERT_EQ(rfM1Transfer(0, 6), 0);
    ASSERT_EQ(rfM1ReadVal(0, 6, value), 0);
    EXPECT_EQ(value[0], 0x32);
    // Byte 12 is the address byte, which must name the destination block and not the source, 5.
    EXPECT_EQ(card_block(6)[12], 0x06);
    // Block 4 holds zeros, which is not a value block.
    EXPECT_EQ(rfM1Increment(0, 4, inc), -6);
    EXPECT_EQ(last_status(), status::card_error);
}

TEST_F(ClassicOnPty, ReaderHeldKeysOpenTheirSector) {
    // 0x2A: sixteen keys, key n for sector n; only sector 1's is right.
    std::array<unsigned char, 96> bank{};
    // Keys are 6 bytes each, so sector 1's key starts at offset 6. Block 7 below is in that sector
    // (7 / 4 = 1).
    std::copy(kKeyA.begin(), kKeyA.end(), bank.begin() + 6);
    ASSERT_EQ(rfDownloadKey(0, 0x60, bank.data()), 0);
    ASSERT_EQ(rfM1Authentication1(0, 0x60, 7), 0);
    EXPECT_EQ(rfM1Authentication1(0, 0x60, 8), -6); // sector 2: zeros
    EXPECT_EQ(last_status(), status::auth_failed);
    // The card is selected afresh after the failed authentication, before the second key scheme is
    // tried.
    activate();
    // 0x83: one pair, key A then key B, for every sector.
    std::array<unsigned char, 12> pair{};
    std::copy(kKeyA.begin(), kKeyA.end(), pair.begin());
    std::copy(kKeyB.begin(), kKeyB.end(), pair.begin() + 6);
    ASSERT_EQ(rfDownloadKey2(0, 0x00, pair.data()), 0);
    // Block 60 is the first of sector 15 (60 / 4). Its key B comes from the pair's second half,
    // and the 48 bytes read are three blocks of 16.
    ASSERT_EQ(rfM1Authentication3(0, 0x61, 60), 0);
    Buffer data{};
    unsigned char len = 0;
    EXPECT_EQ(rfM1readSector(0, 15, data.data(), &len), 0);
    EXPECT_EQ(len, 48);
}

TEST_F(ClassicOnPty, AHaltedCardWakesOnlyFor0x52) {
    unsigned char atqa[2] = {};
    ASSERT_EQ(rfHalt(0), 0);
    EXPECT_EQ(rfRequest(0, 0x26, atqa), -6);
    EXPECT_EQ(last_status(), status::no_card);
    ASSERT_EQ(rfRequest(0, 0x52, atqa), 0);
    EXPECT_EQ(atqa[0], 0x04);
    EXPECT_EQ(atqa[1], 0x00);
}

} // namespace
} // namespace corvex::sim
