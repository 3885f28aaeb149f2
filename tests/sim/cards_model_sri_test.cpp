// The virtual ST SRI cards and the UID-only cards, request by request.
#include "cards_model.hpp"

namespace corvex::sim::test {
namespace {

// Plays tables of requests against a virtual reader; each row gives a code, a payload and the
// expected status, and some rows the expected reply data too. Card state carries over from row to
// row, so the rows depend on their order. The helper sends 0x3A with 0x42 before it hands the
// reader over, so both SRI tests start in that mode.
VirtualReader sri_reader(SriKind kind) {
    ReaderConfig c;
    c.sri = kind;
    VirtualReader reader(c);
    run(reader, {{0x3A, {0x42}, 0}});
    return reader;
}

TEST(SriCard, Srix4kBlocksUidAndLockRegister) {
    VirtualReader reader = sri_reader(SriKind::srix4k);
    // The read of block 7 fails here and works further down, once 0x60 has found the card. The
    // closing rows depend on order too: after 0x61 the card stays silent until 0x05 is sent with 0
    // and then with 1.
    run(reader, {{0x65, {0x07}, status::no_card},
                 {0x60, {}, 0, Bytes{0x5A}},
                 {0x68, {}, 0, hex("9A 78 56 34 12 0C 02 D0")},
                 {0x66, hex("07 01020304"), 0},
                 {0x65, {0x07}, 0, hex("01020304")},
                 {0x65, {0x80}, status::bad_param},
                 {0x69, {0x01}, 0}, // bit 0: blocks 7 to 15
                 {0x66, hex("07 00000000"), status::denied},
                 {0x66, hex("0F 00000000"), status::denied},
                 {0x66, hex("10 00000000"), 0},
                 {0x66, hex("06 00000000"), 0},
                 {0x69, {0x00}, 0}, // lock bits never clear
                 {0x66, hex("08 00000000"), status::denied},
                 {0x65, {0xFF}, 0, hex("FF FF FF 01")},
                 {0x6C, hex("FFFF0000"), status::card_error},
                 {0x61, {}, 0},
                 {0x65, {0x07}, status::no_card},
                 {0x60, {}, status::no_card}, // silent after completion
                 {0x05, {0x00}, 0},
                 {0x05, {0x01}, 0},
                 {0x60, {}, 0}});
    // Looks into the card itself: the denied write of zeros must have left block 7 as first
    // written.
    EXPECT_EQ(reader.sri()->block(7), hex("01020304"));
}

TEST(SriCard, Sri512LocksBlockByBlock) {
    VirtualReader reader = sri_reader(SriKind::sri512);
    // Block 0x10 is one past the 16 blocks of this card, hence a bad parameter, while the SRIX4K
    // test writes to it.
    run(reader, {{0x60, {}, 0},
                 {0x6C, hex("04 00 00 00"), 0}, // bit 2: block 2
                 {0x66, hex("02 00000000"), status::denied},
                 {0x66, hex("03 00000000"), 0},
                 {0x66, hex("10 00000000"), status::bad_param},
                 {0x69, {0x01}, status::card_error},
                 {0x6C, hex("04"), status::bad_param}});
    EXPECT_TRUE(reader.sri()->locked(2));
    EXPECT_FALSE(reader.sri()->locked(3));
}

TEST(UidCards, FelicaAndNameCardAnswerInEveryMode) {
    ReaderConfig c;
    c.felica = c.name_card = true;
    VirtualReader reader(c);
    // One reader serves all three passes, so a change of mode must not lose either card.
    for (std::uint8_t mode : Bytes{0x41, 0x42, 0x31}) {
        run(reader, {{0x3A, {mode}, 0},
                     {0x81, {}, 0, c.felica_idm},
                     {0x82, {0x00}, 0, c.name_card_uid},
                     {0x82, {}, status::bad_param}});
    }
    run(reader, {{0x05, {0x00}, 0}, {0x81, {}, status::no_card}});
}

} // namespace
} // namespace corvex::sim::test
