// The virtual MIFARE Classic card, request by request: which key opens
// which sector, what a halted card answers, the bounds of an authenticated
// sector, the access bits deciding which key reads and writes, the
// value-block format the value commands keep, and the card formatted for
// NDEF as phones format it.
#include "cards_model.hpp"

namespace corvex::sim::test {
namespace {

// Drives a simulated reader with tables of steps and checks what the Classic card answers. A step
// holds a request code, its parameter bytes, the expected status (0 for success) and sometimes the
// expected answer. The steps of a table share one reader, so selection, the authenticated sector,
// stored keys and the transfer buffer carry over and their order matters. The usual path is to
// activate the card, authenticate a sector with 0x4A, then read, write or use value commands on
// its blocks.
const Bytes kUid = hex("A1 B2 C3 D4");
const Bytes kKeyA = hex("A0 A1 A2 A3 A4 A5");
const Bytes kKeyB = hex("B0 B1 B2 B3 B4 B5");

ReaderConfig keyed(ClassicKind kind = ClassicKind::k1) {
    ReaderConfig c;
    c.classic = kind;
    std::copy(kKeyA.begin(), kKeyA.end(), c.classic_key_a.begin());
    std::copy(kKeyB.begin(), kKeyB.end(), c.classic_key_b.begin());
    return c;
}

// Request, anticollision, select, in that order. 0x52 also wakes a halted card, so this works
// again after a refused key. It sends kUid, so the card must have kept the default UID.
void activate(VirtualReader &reader) {
    run(reader, {{0x46, {0x52}, 0}, {0x47, {0x04}, 0}, {0x48, kUid, 0}});
}

Bytes auth(std::uint8_t mode, std::uint8_t block, const Bytes &key) {
    return concat({mode, block}, key);
}

struct AuthCase {
    const char *name;
    std::uint8_t mode;
    Bytes key;
    std::uint8_t status;
    std::uint8_t read_after; // status of a block read that follows
};

class ClassicAuth : public ::testing::TestWithParam<AuthCase> {};

// Authenticates with block 5 and reads block 4, so success covers the sector and not a single
// block. After a wrong key the card no longer answers (no_card); a bad mode leaves it selected but
// unauthenticated (denied).
TEST_P(ClassicAuth, OpensOnlyWithTheSectorsKey) {
    const AuthCase &c = GetParam();
    VirtualReader reader(keyed());
    activate(reader);
    EXPECT_EQ(send(reader, 0x4A, auth(c.mode, 5, c.key)).status, c.status);
    EXPECT_EQ(send(reader, 0x4B, {0x04}).status, c.read_after);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ClassicAuth,
    // A refused key leaves the card idle until it is activated again.
    ::testing::Values(AuthCase{"key_a", 0x60, kKeyA, status::ok, status::ok},
                      AuthCase{"key_b", 0x61, kKeyB, status::ok, status::ok},
                      AuthCase{"key_b_as_a", 0x60, kKeyB, status::auth_failed,
                               status::no_card},
                      AuthCase{"key_a_as_b", 0x61, kKeyA, status::auth_failed,
                               status::no_card},
                      AuthCase{"transport", 0x60, hex("FFFFFFFFFFFF"),
                               status::auth_failed, status::no_card},
                      AuthCase{"bad_mode", 0x62, kKeyA, status::bad_param,
                               status::denied}),
    [](const auto &p) { return std::string(p.param.name); });

// 0x49 and 0x84 send no key bytes: 0x49 takes the key from the bank loaded with 0x2A, by sector,
// and 0x84 from the pair loaded with 0x83. Block 0x0C is in sector 3, where the bank holds zeros,
// so its opening proves that the pair was used.
TEST(ClassicCard, AuthenticatesWithTheKeysTheReaderHolds) {
    VirtualReader reader(keyed());
    activate(reader);
    // Factory keys in the reader do not open a re-keyed card.
    run(reader, {{0x49, {0x60, 0x04}, status::auth_failed}});
    activate(reader);
    // The bank: key n serves sector n; sector 1 gets key A, others zero.
    Bytes bank = {0x60};
    for (int sector = 0; sector < 16; ++sector) {
        bank = concat(bank, sector == 1 ? kKeyA : Bytes(6, 0));
    }
    Bytes pair = concat(concat({0x00}, hex("FFFFFFFFFFFF")), kKeyB);
    run(reader, {{0x2A, bank, 0},
                 {0x49, {0x60, 0x07}, 0},
                 {0x4B, {0x06}, 0},
                 {0x83, pair, 0},
                 {0x84, {0x61, 0x0C}, 0},
                 {0x4B, {0x0D}, 0},
                 {0x84, {0x60, 0x0C}, status::auth_failed},
                 {0x2A, concat({0x62}, Bytes(96, 0)), status::bad_param},
                 {0x83, Bytes(12, 0), status::bad_param}});
    // The refused 12 zero bytes have not overwritten the pair loaded earlier.
    EXPECT_EQ(reader.keys().pair_b[0], 0xB0);
}

// Once halted, the card ignores 0x26, a read and a second halt. The later 0x26 succeeds because
// the card is by then selected, not halted.
TEST(ClassicCard, AHaltedCardAnswersOnlyTheWakeUp) {
    ReaderConfig alone; // no Type A CPU card to answer in its place
    alone.typea_cpu = false;
    VirtualReader reader(alone);
    activate(reader);
    run(reader, {{0x29, {}, 0},
                 {0x46, {0x26}, status::no_card},
                 {0x4B, {0x00}, status::no_card},
                 {0x29, {}, status::no_card},
                 {0x46, {0x52}, 0, hex("04 00")},
                 {0x47, {0x04}, 0, kUid},
                 {0x48, kUid, 0, Bytes{0x08}},
                 {0x46, {0x26}, 0},
                 {0x46, {0x27}, status::bad_param}});
}

// The two refused selects do not spoil the ready state: the right UID is accepted straight after
// them.
TEST(ClassicCard, SelectNeedsTheCardsOwnUid) {
    VirtualReader reader;
    run(reader, {{0x47, {0x04}, status::no_card},
                 {0x46, {0x26}, 0},
                 {0x48, hex("A1 B2 C3 D5"), status::no_card},
                 {0x48, hex("A1 B2 C3"), status::no_card},
                 {0x48, kUid, 0}});
}

// Denied means a block that exists but is closed, such as neighbours 3 and 8 of sector 1 (blocks 4
// to 7). What a 1K card cannot have, such as block 0x40 (64), is bad_param. Block 0 stays
// unwritable even with sector 0 open, alone or as part of a sector write.
TEST(ClassicCard, AccessStaysInsideTheAuthenticatedSector) {
    VirtualReader reader;
    activate(reader);
    const Bytes data = hex("0102030405060708090A0B0C0D0E0F10");
    run(reader, {{0x4B, {0x04}, status::denied},
                 {0x4A, auth(0x60, 6, hex("FFFFFFFFFFFF")), 0},
                 {0x4C, concat({0x05}, data), 0},
                 {0x4B, {0x05}, 0, data},
                 {0x4B, {0x03}, status::denied},
                 {0x4B, {0x08}, status::denied},
                 {0x4C, concat({0x08}, data), status::denied},
                 {0x4B, {0x40}, status::bad_param},
                 {0x4C, concat({0x04}, Bytes(15, 0)), status::bad_param},
                 {0x22, {0x02}, status::denied},
                 {0x22, {0x10}, status::bad_param},
                 // Key A reads back as zeros, access bits and key B as set.
                 {0x4B, {0x07}, 0, hex("000000000000 FF078069 FFFFFFFFFFFF")},
                 {0x4A, auth(0x60, 1, hex("FFFFFFFFFFFF")), 0},
                 {0x4C, concat({0x00}, data), status::denied},
                 {0x4C, concat({0x00}, Bytes(48, 0)), status::denied}});
}

// With 48 bytes of data, the first parameter of 0x4C is a sector number, not a block number.
// Blocks 4, 5 and 6 take 16 bytes each, so block 6 holds bytes 32 to 47.
TEST(ClassicCard, SectorCommandsCoverTheThreeDataBlocks) {
    VirtualReader reader;
    activate(reader);
    Bytes three;
    for (int i = 0; i < 48; ++i) {
        three.push_back(static_cast<std::uint8_t>(i));
    }
    run(reader, {{0x4A, auth(0x61, 4, hex("FFFFFFFFFFFF")), 0},
                 {0x4C, concat({0x01}, three), 0},
                 {0x22, {0x01}, 0, three},
                 {0x4B, {0x06}, 0, Bytes(three.begin() + 32, three.end())},
                 {0x4C, concat({0x02}, three), status::denied}});
    EXPECT_EQ(reader.classic()->block(7)[6], 0xFF); // trailer untouched
}

// Access bytes 07 8F 0F hold C1 = 8, C2 = F and C3 = 0, one bit per block with the trailer
// highest: data 010, trailer 110. In 78 77 88 they are 7, 8 and 8: data 100, trailer 011. New bits
// apply at once, without a new authentication.
TEST(ClassicCard, AccessBitsDecideWhichKeyReadsAndWrites) {
    VirtualReader reader(keyed());
    activate(reader);
    const Bytes data(16, 0x5A);
    // Sector 1: data blocks read-only (010), trailer 110: nobody changes
    // it; sector 2: data written with key B only (100), trailer 011.
    run(reader,
        {{0x4A, auth(0x60, 4, kKeyA), 0},
         {0x4C, concat({0x07}, concat(kKeyA, concat(hex("078F0F43"), kKeyB))),
          0},
         {0x4C, concat({0x04}, data), status::denied},
         {0x4B, {0x04}, 0},
         {0x4C, concat({0x07}, concat(kKeyA, concat(hex("FF078069"), kKeyB))),
          status::denied},
         {0x4A, auth(0x60, 8, kKeyA), 0},
         {0x4C, concat({0x0B}, concat(kKeyA, concat(hex("787788C1"), kKeyB))),
          0},
         {0x4C, concat({0x08}, data), status::denied},
         {0x4C, concat({0x0B}, concat(kKeyA, concat(hex("FF078069"), kKeyB))),
          status::denied},
         {0x4A, auth(0x61, 8, kKeyB), 0},
         {0x4C, concat({0x08}, data), 0}});
    EXPECT_EQ(Bytes(reader.classic()->block(8).begin(),
                    reader.classic()->block(8).end()),
              data);
}

// A 4K card has two directories: sector 0 lists sectors 1 to 15 (2 + 30 bytes) and sector 16 lists
// sectors 17 to 39 (2 + 46 bytes). Sector 1 gets the public D3F7 key A instead of the configured
// one; key B comes from the configuration.
TEST(ClassicCard, AnNdefCardHasItsDirectoryAndSectors) {
    ReaderConfig c = keyed(ClassicKind::k4);
    c.classic_ndef = NdefContent::url;
    VirtualReader reader(c);
    auto block = [&](std::size_t n) {
        const auto b = reader.classic()->block(n);
        return Bytes(b.begin(), b.end());
    };
    Bytes entries;
    for (int i = 0; i < 23; ++i)
        entries = concat(entries, hex("03E1"));
    // CRC 14 over the info byte 01 and fifteen entries 03 E1; 9E over 00
    // and twenty-three.
    EXPECT_EQ(
        concat(block(1), block(2)),
        concat(hex("14 01"), Bytes(entries.begin(), entries.begin() + 30)));
    EXPECT_EQ(block(3), concat(hex("A0A1A2A3A4A5 787788C2"), kKeyB));
    EXPECT_EQ(concat(concat(block(64), block(65)), block(66)),
              concat(hex("9E 00"), entries));
    EXPECT_EQ(block(67), concat(hex("A0A1A2A3A4A5 787788C2"), kKeyB));
    // 7F 07 88 gives the data blocks 000, so either key writes them, and the trailer 011, which
    // takes key B to change.
    EXPECT_EQ(block(7), concat(hex("D3F7D3F7D3F7 7F078840"), kKeyB));
    EXPECT_EQ(block(255), concat(hex("D3F7D3F7D3F7 7F078840"), kKeyB));
    // 03 opens the NDEF message, 17 is its length of 23 bytes and D1 starts the first record.
    const Bytes first = block(4);
    EXPECT_EQ(Bytes(first.begin(), first.begin() + 3), hex("03 17 D1"));
    // The MAD's data is written with key B only; the NDEF sectors' with
    // either key.
    activate(reader);
    run(reader, {{0x4A, auth(0x60, 1, hex("A0A1A2A3A4A5")), 0},
                 {0x4B, {0x01}, 0, block(1)},
                 {0x4C, concat({0x01}, Bytes(16, 0)), status::denied},
                 {0x4A, auth(0x60, 4, hex("D3F7D3F7D3F7")), 0},
                 {0x4C, concat({0x05}, Bytes(16, 0)), 0}});
}

// 0x4D stores a value, 0x50 adds and 0x4F subtracts, least significant byte first: 100 + 50 - 100
// = 50. The result goes back to the same block with no separate transfer.
TEST(ClassicCard, ValueCommandsKeepTheStandardFormat) {
    VirtualReader reader;
    activate(reader);
    run(reader, {{0x4A, auth(0x60, 4, hex("FFFFFFFFFFFF")), 0},
                 {0x4D, hex("05 64000000"), 0},
                 {0x50, hex("05 32000000"), 0},
                 {0x4F, hex("05 64000000"), 0}});
    // 50, ~50, 50, then the block address 5 and its complement.
    const auto b5 = reader.classic()->block(5);
    EXPECT_EQ(Bytes(b5.begin(), b5.end()),
              hex("32000000 CDFFFFFF 32000000 05FA05FA"));
    // 50 - 70 = -20, so values are signed. 0x51 loads block 5 into the transfer buffer and 0x52
    // stores the buffer in block 6.
    run(reader, {{0x4F, hex("05 46000000"), 0},
                 {0x4E, {0x05}, 0, hex("ECFFFFFF")}, // -20
                 {0x51, {0x05}, 0},
                 {0x52, {0x06}, 0},
                 {0x4E, {0x06}, 0, hex("ECFFFFFF")}});
    // The transfer writes its target's address, 6 and the complement F9, not the 5 it came from.
    const auto b6 = reader.classic()->block(6);
    EXPECT_EQ(Bytes(b6.begin() + 12, b6.end()), hex("06F906F9"));
}

// The first 0x52 has to come before any command that fills the transfer buffer. An addition past
// 7FFFFFFF is refused instead of wrapping to a negative value.
TEST(ClassicCard, ValueCommandsRefuseWhatIsNotAValueBlock) {
    VirtualReader reader;
    activate(reader);
    // The last copy of the value is 33 where the first is 32; the complement and the address agree
    // with the first copy.
    Bytes broken = hex("32000000 CDFFFFFF 33000000 05FA05FA");
    run(reader, {{0x4A, auth(0x60, 4, hex("FFFFFFFFFFFF")), 0},
                 {0x52, {0x05}, status::card_error}, // empty transfer buffer
                 {0x4E, {0x04}, status::card_error}, // zeros: ~0 missing
                 {0x50, hex("04 01000000"), status::card_error},
                 {0x51, {0x04}, status::card_error},
                 {0x4C, concat({0x05}, broken), 0},
                 {0x4F, hex("05 01000000"), status::card_error},
                 {0x4D, hex("06 FFFFFF7F"), 0},
                 {0x50, hex("06 01000000"), status::card_error}, // overflow
                 {0x4D, hex("07 01000000"), status::denied},     // trailer
                 {0x52, {0x07}, status::denied}});
}

// Sectors from 32 on have 16 blocks and start at block 128: (200 - 128) / 16 = 4, so block 200 is
// in sector 36, blocks 192 to 207.
TEST(ClassicCard, A4KHasLargeSectorsAndItsOwnAnswers) {
    VirtualReader reader(keyed(ClassicKind::k4));
    run(reader, {{0x46, {0x52}, 0, hex("02 00")},
                 {0x47, {0x04}, 0, kUid},
                 {0x48, kUid, 0, Bytes{0x18}},
                 {0x4A, auth(0x61, 200, kKeyB), 0},
                 {0x4B, {192}, 0},
                 {0x4B, {207}, 0},
                 {0x4B, {208}, status::denied},
                 {0x22, {36}, 0},
                 {0x22, {40}, status::bad_param}});
    EXPECT_EQ(reader.classic()->block_count(), 256u);
    // 128 + 15 = 143. block() shows the stored key A, which a read through the reader returns as
    // zeros.
    const auto trailer = reader.classic()->block(143); // sector 32
    EXPECT_EQ(Bytes(trailer.begin(), trailer.end()),
              concat(concat(kKeyA, hex("FF078069")), kKeyB));
}

// Five sectors of four blocks end at block 19, so authenticating block 20 is a bad parameter and
// not a failed key.
TEST(ClassicCard, AMiniHasFiveSectorsAndItsOwnSak) {
    VirtualReader reader(keyed(ClassicKind::mini));
    run(reader, {{0x46, {0x52}, 0, hex("04 00")},
                 {0x47, {0x04}, 0, kUid},
                 {0x48, kUid, 0, Bytes{0x09}},
                 {0x4A, auth(0x60, 19, kKeyA), 0},
                 {0x4B, {19}, 0},
                 {0x4A, auth(0x60, 20, kKeyA), status::bad_param}});
    EXPECT_EQ(reader.classic()->block_count(), 20u);
    EXPECT_EQ(reader.classic()->sector_count(), 5u);
}

// The BCC is the XOR of the UID bytes: 01 ^ 02 ^ 03 ^ 04 = 04. A dump has to match the card's
// size, so 4096 bytes are refused for a 1K card.
TEST(ClassicCard, ADumpReplacesTheMemoryAndTheUid) {
    ClassicCard card(ClassicKind::k1, {1, 2, 3, 4}, transport_key,
                     transport_key);
    const auto b0 = card.block(0);
    EXPECT_EQ(Bytes(b0.begin(), b0.begin() + 8),
              hex("01020304 04 08 0400")); // UID, BCC, SAK, ATQA
    Bytes dump(card.memory());
    dump[0] = 0x99;
    // 100 = 6 * 16 + 4, which is block 6, byte 4.
    dump[100] = 0x42;
    EXPECT_FALSE(card.load_dump(Bytes(4096, 0)));
    ASSERT_TRUE(card.load_dump(dump));
    EXPECT_EQ(card.uid()[0], 0x99);
    EXPECT_EQ(card.block(6)[4], 0x42);
}

} // namespace
} // namespace corvex::sim::test
