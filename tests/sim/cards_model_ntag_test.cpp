// The virtual Ultralight and NTAG21x cards, request by request: the
// datasheet answers per type, the password and AUTH0 protection, FAST_READ
// bounds and the NFC counter.
#include "cards_model.hpp"

namespace corvex::sim::test {
namespace {

// Activates the card before handing it out and checks its seven-byte UID. Default settings leave
// every page open to writing as far as the password goes.
VirtualReader ntag_reader(NtagKind kind, NtagSettings settings = {}) {
    ReaderConfig c;
    c.ntag = kind;
    c.ntag_settings = settings;
    VirtualReader reader(c);
    run(reader, {{0x33, {}, 0, hex("04 6E 21 5A 9B 34 80")}});
    return reader;
}

// cc_size is the third byte of the container in page 3, the size of the data area in units of
// eight bytes.
struct TypeCase {
    const char *name;
    NtagKind kind;
    std::size_t pages;
    Bytes version;
    std::uint8_t cc_size;
};

class NtagType : public ::testing::TestWithParam<TypeCase> {};

TEST_P(NtagType, AnswersWithItsDatasheetBytes) {
    const TypeCase &c = GetParam();
    VirtualReader reader = ntag_reader(c.kind);
    EXPECT_EQ(reader.ntag()->page_count(), c.pages);
    // Pages count from 0. The largest card has 231, so even last + 1 fits a byte.
    const std::uint8_t last = static_cast<std::uint8_t>(c.pages - 1);
    // The last request begins on a valid page and ends one past it, and is refused whole: a range
    // is never cut short at the end of the card.
    run(reader,
        {{0x87, {}, 0, c.version},
         {0x88, {0x03, 0x03}, 0, concat(hex("E1 10"), {c.cc_size, 0x00})},
         // PWD and PACK, the last two pages, read back as zeros.
         {0x88, {static_cast<std::uint8_t>(last - 1), last}, 0, Bytes(8, 0)},
         {0x88,
          {last, static_cast<std::uint8_t>(last + 1)},
          status::bad_param}});
    // 0x8B answers a signature of 32 bytes; only its length is compared.
    EXPECT_EQ(send(reader, 0x8B).data.size(), 32u);
}

// For the NTAG213, size 0x12 means 18 times 8 or 144 bytes, pages 4 to 39, with five more pages
// behind them up to 44.
INSTANTIATE_TEST_SUITE_P(
    Types, NtagType,
    ::testing::Values(TypeCase{"ntag213", NtagKind::ntag213, 45,
                               hex("0004040201000F03"), 0x12},
                      TypeCase{"ntag215", NtagKind::ntag215, 135,
                               hex("0004040201001103"), 0x3E},
                      TypeCase{"ntag216", NtagKind::ntag216, 231,
                               hex("0004040201001303"), 0x6D}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(NtagCard, ThePasswordOpensProtectedPages) {
    NtagSettings s;
    s.password = {0x11, 0x22, 0x33, 0x44};
    s.pack = {0xAA, 0xBB};
    // The first protected page: 0F stays open and 10 needs the password.
    s.auth0 = 0x10;
    VirtualReader reader = ntag_reader(NtagKind::ntag213, s);
    // A wrong password does more than fail: the card drops out of its active state, so the next
    // write gets no_card until 0x33 activates it again. The right one returns PACK and opens the
    // pages for this activation only. The read across 0F and 10 shows that both accepted writes
    // arrived.
    run(reader, {{0x35, hex("0F 01020304"), 0},
                 {0x35, hex("10 01020304"), status::denied},
                 {0x88, {0x10, 0x10}, 0}, // reads stay open without PROT
                 {0x8A, hex("11 22 33 45"), status::auth_failed},
                 {0x35, hex("10 01020304"), status::no_card}, // NAK: idle
                 {0x33, {}, 0},
                 {0x8A, hex("11 22 33 44"), 0, hex("AA BB")},
                 {0x35, hex("10 01020304"), 0},
                 {0x88, {0x0F, 0x10}, 0, hex("01020304 01020304")},
                 {0x8A, hex("11 22"), status::bad_param},
                 {0x33, {}, 0}, // a new activation forgets the password
                 {0x35, hex("10 01020304"), status::denied}});
}

TEST(NtagCard, ProtectedReadsNeedThePasswordToo) {
    NtagSettings s;
    // Password and PACK stay at their defaults, FF FF FF FF and 00 00, which the steps below rely
    // on.
    s.auth0 = 0x08;
    s.protect_reads = true;
    VirtualReader reader = ntag_reader(NtagKind::ntag215, s);
    // A range that merely touches page 8 is denied as a whole, open pages included. Unlike a wrong
    // password, this refusal leaves the card active, so the password can follow without a new
    // 0x33.
    run(reader, {{0x88, {0x04, 0x07}, 0},
                 {0x88, {0x04, 0x08}, status::denied},
                 {0x8A, hex("FF FF FF FF"), 0, hex("00 00")},
                 {0x88, {0x04, 0x08}, 0}});
}

TEST(NtagCard, PagesWriteAsTheDatasheetSays) {
    VirtualReader reader = ntag_reader(NtagKind::ntag213);
    // Pages 0 and 1 hold the UID and refuse writes. 2D is 45, the first page past the end, and 05
    // to 04 is a range that runs backwards.
    run(reader, {{0x35, hex("00 00000000"), status::denied},
                 {0x35, hex("01 00000000"), status::denied},
                 {0x35, hex("02 FFFF0F00"), 0},
                 {0x35, hex("02 00001001"), 0},
                 {0x35, hex("2D 00000000"), status::bad_param},
                 {0x35, hex("04 0102"), status::bad_param},
                 {0x86, {0x00}, 0},
                 {0x86, {0x01}, status::bad_param},
                 {0x88, {0x05, 0x04}, status::bad_param},
                 {0x88, {0x00, 0x2C}, 0}});
    // Only the lock bytes of page 2 change, and only bits get set.
    EXPECT_EQ(reader.ntag()->page(2), hex("75 48 1F 01"));
    // FAST_READ of up to 62 pages fits a reply.
    EXPECT_EQ(send(reader, 0x88, {0x00, 0x2C}).data.size(), 45u * 4);
}

TEST(NtagCard, LockBitsAndCfglckRefuseWrites) {
    VirtualReader reader = ntag_reader(NtagKind::ntag213);
    // In the static lock bytes one bit locks one page. In page 28 one bit locks two: bit 1 covers
    // pages 18 and 19, and bit 8, the lowest of the second byte, covers pages 32 and 33. Pages 17
    // and 20, next to a locked pair, show that a bit reaches no further. The write that sets
    // CFGLCK is itself accepted, and the lock then holds for both configuration pages.
    run(reader, {// L4 (byte 2 bit 4) and L8 (byte 3 bit 0)
                 {0x35, hex("02 00001001"), 0},
                 {0x35, hex("04 01020304"), status::denied},
                 {0x35, hex("08 01020304"), status::denied},
                 {0x35, hex("05 01020304"), 0},
                 // Dynamic lock bit 1 of the NTAG213: pages 18 and 19.
                 {0x35, hex("28 02000000"), 0},
                 {0x35, hex("28 00010000"), 0}, // bits add up: pages 32-33
                 {0x35, hex("12 01020304"), status::denied},
                 {0x35, hex("13 01020304"), status::denied},
                 {0x35, hex("20 01020304"), status::denied},
                 {0x35, hex("11 01020304"), 0},
                 {0x35, hex("14 01020304"), 0},
                 // CFGLCK in ACCESS: the configuration stays as it is.
                 {0x35, hex("2A 50050000"), 0},
                 {0x35, hex("29 040000FF"), status::denied},
                 {0x35, hex("2A 10050000"), status::denied}});
    // Both dynamic lock writes are kept together, and the fourth byte remains BD although zeros
    // were written to it.
    EXPECT_EQ(reader.ntag()->page(0x28), hex("02 01 00 BD"));
}

TEST(NtagCard, TheCounterCountsTheFirstReadOfEachActivation) {
    VirtualReader reader = ntag_reader(NtagKind::ntag216);
    // The counter is sent least significant byte first. Two reads in one activation add one, and
    // asking for the counter adds nothing. Pages 00 to 3D are 62 pages or 248 bytes, the most a
    // reply takes.
    run(reader, {{0x89, {}, 0, hex("000000")},
                 {0x88, {0x04, 0x04}, 0},
                 {0x88, {0x04, 0x04}, 0},
                 {0x89, {}, 0, hex("010000")},
                 {0x33, {}, 0},
                 {0x88, {0x00, 0x3D}, 0},
                 {0x88, {0x00, 0x3E}, status::bad_param}, // 63 pages
                 {0x89, {}, 0, hex("020000")}});
}

TEST(NtagCard, APlainUltralightHasNoNtagCommands) {
    VirtualReader reader = ntag_reader(NtagKind::ultralight);
    EXPECT_EQ(reader.ntag()->page_count(), 16u);
    // The unsupported commands get card_error yet leave the card active: the write that follows
    // needs no new activation. 0F is the last of the 16 pages.
    run(reader, {{0x87, {}, status::card_error},
                 {0x8A, hex("FFFFFFFF"), status::card_error},
                 {0x89, {}, status::card_error},
                 {0x8B, {}, status::card_error},
                 {0x35, hex("0F CAFEBABE"), 0},
                 {0x88, {0x0F, 0x0F}, 0, hex("CAFEBABE")},
                 {0x88, {0x0F, 0x10}, status::bad_param}});
}

TEST(NtagCard, AnsweredOnlyAfterSelect) {
    // Built by hand, because ntag_reader() would already have activated the card.
    ReaderConfig c;
    c.ntag = NtagKind::ntag213;
    VirtualReader reader(c);
    run(reader, {{0x87, {}, status::no_card},
                 {0x88, {0x00, 0x00}, status::no_card},
                 {0x33, {0x00}, status::bad_param},
                 {0x33, {}, 0},
                 {0x87, {}, 0}});
}

} // namespace
} // namespace corvex::sim::test
