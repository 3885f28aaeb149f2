// scan_test.cpp - corvex_scan against the simulated reader: every family in
// one field, in the documented order, with each card's identifiers in the
// one byte order and the details its answers carry; the exchanges it takes
// for that; each product named from its SAK, GET_VERSION or UID; the flags
// that choose the probes; and what a failure leaves behind.
#include "bed.hpp"

#include <thread>

namespace corvex::cards_test {
namespace {

using sim::Place;

struct Expected {
    std::uint8_t family;
    unsigned probe;
    std::uint8_t product;
    const char *uid;
    const char *name;
};

class Scan : public Bed {};

TEST_F(Scan, FindsEveryFamilyInOrderWithItsIdentifiers) {
    start();
    const auto cards = scan();
    const Expected expected[] = {
        {CORVEX_FAMILY_ISO14443A, CORVEX_SCAN_TYPE_A, CORVEX_PRODUCT_CLASSIC_1K,
         "a1b2c3d4", "MIFARE Classic 1K"},
        {CORVEX_FAMILY_ISO14443A, CORVEX_SCAN_TYPE_A_CPU,
         CORVEX_PRODUCT_ISO14443_4_A, "", "ISO 14443-4 Type A"},
        {CORVEX_FAMILY_ISO14443A, CORVEX_SCAN_ULTRALIGHT,
         CORVEX_PRODUCT_NTAG215, "046e215a9b3480", "NTAG215"},
        {CORVEX_FAMILY_ISO14443B, CORVEX_SCAN_TYPE_B,
         CORVEX_PRODUCT_ISO14443_4_B, "11223344", "ISO 14443-4 Type B"},
        {CORVEX_FAMILY_ST_SRI, CORVEX_SCAN_ST_SRI, CORVEX_PRODUCT_SRIX4K,
         "d0020c123456789a", "ST SRIX4K"},
        {CORVEX_FAMILY_ISO15693, CORVEX_SCAN_ISO15693, CORVEX_PRODUCT_ICODE_SLI,
         "e004010012345678", "NXP ICODE SLI"},
        {CORVEX_FAMILY_FELICA, CORVEX_SCAN_FELICA, CORVEX_PRODUCT_FELICA,
         "012e4c7d1a225b09", "FeliCa"},
        {CORVEX_FAMILY_NAME_CARD, CORVEX_SCAN_NAME_CARD,
         CORVEX_PRODUCT_NAME_CARD, "5e910a37c4682df0", "name card"},
        {CORVEX_FAMILY_SAM, CORVEX_SCAN_SAM, CORVEX_PRODUCT_SAM, "",
         "ISO 7816 card"},
    };
    ASSERT_EQ(cards.size(), std::size(expected));
    for (std::size_t i = 0; i < cards.size(); ++i) {
        const corvex_card &c = cards[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(c.layout, CORVEX_CARD_LAYOUT);
        EXPECT_EQ(c.family, expected[i].family);
        EXPECT_EQ(c.probe, expected[i].probe);
        EXPECT_EQ(c.product, expected[i].product);
        EXPECT_EQ(uid(c), hex(expected[i].uid));
        EXPECT_STREQ(corvex_card_name(&c), expected[i].name);
        EXPECT_EQ(bytes(c.reserved, sizeof c.reserved),
                  Bytes(sizeof c.reserved, 0));
    }
    // What each answer says.
    EXPECT_EQ(bytes(cards[0].atqa, 2), hex("0400"));
    EXPECT_EQ(cards[0].sak, 0x08);
    EXPECT_EQ(bytes(cards[1].ats, cards[1].ats_length),
              hex("0c78807002434f5256455801"));
    EXPECT_EQ(bytes(cards[1].historical, cards[1].historical_length),
              hex("434f5256455801"));
    EXPECT_EQ(cards[1].frame_size, 256);
    EXPECT_EQ(cards[1].fwi, 7);
    EXPECT_EQ(bytes(cards[2].version, cards[2].version_length),
              hex("0004040201001103"));
    EXPECT_EQ(cards[2].pages, 135);
    EXPECT_EQ(bytes(cards[3].atqb, cards[3].atqb_length),
              hex("501122334400000000008171"));
    EXPECT_EQ(cards[3].frame_size, 256);
    EXPECT_EQ(cards[3].fwi, 7);
    EXPECT_EQ(cards[4].chip_id, 0x5A);
    EXPECT_EQ(cards[5].information, CORVEX_INFORMATION_ANSWERED | 0x0F);
    EXPECT_EQ(cards[5].blocks, 28);
    EXPECT_EQ(cards[5].block_size, 4);
    EXPECT_EQ(cards[5].ic_reference, 0x01);
    EXPECT_EQ(bytes(cards[8].atr, cards[8].atr_length),
              hex("3b680000434f52564558534d"));
    EXPECT_EQ(bytes(cards[8].historical, cards[8].historical_length),
              Bytes({'C', 'O', 'R', 'V', 'E', 'X', 'S', 'M'}));
}

// The fewest exchanges that find every family, in the documented order: one
// reset of the field, then each family's mode and probes.
TEST_F(Scan, TakesOneFieldResetAndEachProbeOnce) {
    start();
    ASSERT_EQ(scan().size(), 9u);
    EXPECT_EQ(sent(), hex("05 3a 05" // off, Type A, on
                          "46 47 48" // anticollision: the Classic card
                          "53"       // a CPU card it did not reach
                          "33 87"    // Ultralight select, GET_VERSION
                          "3a 3b"    // Type B: the CPU card
                          "60 68 65" // ST SRI: select, UID, block 16
                          "3a 70 7b" // ISO 15693
                          "81 82"    // FeliCa, name card
                          "36 37")); // the SAM slot
    EXPECT_LE(sent().size(), std::size_t{CORVEX_SCAN_MAX_EXCHANGES});
    // The field as it is left is usable for the next scan.
    mark();
    EXPECT_EQ(scan().size(), 9u);
    EXPECT_EQ(sent().size(), 21u);
}

// A CPU card that anticollision reaches is one card: its UID and SAK from
// anticollision, its ATS from the activation after a halt.
TEST_F(Scan, ACpuCardAloneHasTheUidOfAnticollision) {
    start(only(false, true, false, false, false, false, false, false));
    const auto cards = scan(CORVEX_SCAN_TYPE_A | CORVEX_SCAN_TYPE_A_CPU);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].probe, CORVEX_SCAN_TYPE_A);
    EXPECT_EQ(cards[0].product, CORVEX_PRODUCT_ISO14443_4_A);
    EXPECT_EQ(uid(cards[0]), hex("085c913e"));
    EXPECT_EQ(cards[0].sak, 0x20);
    EXPECT_EQ(bytes(cards[0].ats, cards[0].ats_length),
              hex("0c78807002434f5256455801"));
    EXPECT_EQ(sent(), hex("05 3a 05 46 47 48 29 53"));
}

struct Product {
    const char *what;
    sim::ReaderConfig config;
    unsigned probe;
    std::uint8_t product;
    const char *uid;
    unsigned pages;        // Ultralight and NTAG
    const char *atqa = ""; // anticollision's cards
};

sim::ReaderConfig with(void (*change)(sim::ReaderConfig &)) {
    sim::ReaderConfig c =
        only(false, false, false, false, false, false, false, false);
    change(c);
    return c;
}

TEST_F(Scan, NamesEachProductFromItsAnswers) {
    const Product cases[] = {
        {"Classic Mini",
         with([](auto &c) { c.classic = sim::ClassicKind::mini; }),
         CORVEX_SCAN_TYPE_A, CORVEX_PRODUCT_CLASSIC_MINI, "a1b2c3d4", 0,
         "0400"},
        {"Classic 4K", with([](auto &c) {
             c.classic = sim::ClassicKind::k4;
             c.classic_uid = {0x01, 0x02, 0x03, 0x04};
         }),
         CORVEX_SCAN_TYPE_A, CORVEX_PRODUCT_CLASSIC_4K, "01020304", 0, "0200"},
        {"NTAG213", with([](auto &c) { c.ntag = sim::NtagKind::ntag213; }),
         CORVEX_SCAN_ULTRALIGHT, CORVEX_PRODUCT_NTAG213, "046e215a9b3480", 45},
        {"NTAG216", with([](auto &c) { c.ntag = sim::NtagKind::ntag216; }),
         CORVEX_SCAN_ULTRALIGHT, CORVEX_PRODUCT_NTAG216, "046e215a9b3480", 231},
        {"Ultralight",
         with([](auto &c) { c.ntag = sim::NtagKind::ultralight; }),
         CORVEX_SCAN_ULTRALIGHT, CORVEX_PRODUCT_ULTRALIGHT, "046e215a9b3480",
         16},
        {"SRI512", with([](auto &c) { c.sri = sim::SriKind::sri512; }),
         CORVEX_SCAN_ST_SRI, CORVEX_PRODUCT_SRI512, "d0020c123456789a", 0},
        // ISO 15693 by the IC manufacturer in the UID, given to the
        // simulator in the order the tag sends it.
        {"a TI tag", with([](auto &c) {
             c.iso15693 = true;
             c.iso15693_uid = {0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x07, 0xE0};
         }),
         CORVEX_SCAN_ISO15693, CORVEX_PRODUCT_ISO15693_TI, "e007000011223344",
         0},
        {"an NXP tag other than ICODE SLI", with([](auto &c) {
             c.iso15693 = true;
             c.iso15693_uid = {0x44, 0x33, 0x22, 0x11, 0x00, 0x02, 0x04, 0xE0};
         }),
         CORVEX_SCAN_ISO15693, CORVEX_PRODUCT_ISO15693_NXP, "e004020011223344",
         0},
        {"a tag of a maker not listed", with([](auto &c) {
             c.iso15693 = true;
             c.iso15693_uid = {0x44, 0x33, 0x22, 0x11, 0x00, 0x01, 0x99, 0xE0};
         }),
         CORVEX_SCAN_ISO15693, CORVEX_PRODUCT_ISO15693, "e099010011223344", 0},
    };
    for (const Product &p : cases) {
        SCOPED_TRACE(p.what);
        start(p.config);
        const corvex_card card = one(p.probe);
        EXPECT_EQ(card.probe, p.probe);
        EXPECT_EQ(card.product, p.product);
        EXPECT_EQ(uid(card), hex(p.uid));
        EXPECT_EQ(card.pages, p.pages);
        EXPECT_EQ(card.version_length == 0,
                  p.product != CORVEX_PRODUCT_NTAG213 &&
                      p.product != CORVEX_PRODUCT_NTAG216);
        if (*p.atqa != 0) {
            EXPECT_EQ(bytes(card.atqa, 2), hex(p.atqa));
        }
        TearDown();
    }
}

TEST_F(Scan, TheFlagsChooseTheProbes) {
    start();
    // One probe: its family's mode with the field reset, and its commands.
    EXPECT_EQ(one(CORVEX_SCAN_ISO15693).product, CORVEX_PRODUCT_ICODE_SLI);
    EXPECT_EQ(sent(), hex("05 3a 05 70 7b"));
    mark();
    EXPECT_EQ(one(CORVEX_SCAN_FELICA).family, CORVEX_FAMILY_FELICA);
    EXPECT_EQ(sent(), hex("05 81")); // no mode: only the field on
    mark();
    EXPECT_EQ(one(CORVEX_SCAN_SAM).family, CORVEX_FAMILY_SAM);
    EXPECT_EQ(sent(), hex("36 37")); // the field is not touched
    // The first card found ends the scan.
    mark();
    const auto first = scan(CORVEX_SCAN_FIELD | CORVEX_SCAN_FIRST);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].product, CORVEX_PRODUCT_CLASSIC_1K);
    EXPECT_EQ(sent(), hex("05 3a 05 46 47 48"));
    // The mode command taken as the field's reset: no switching off. The
    // simulated reader resets its cards at a mode change, so the Classic
    // card the last scan left selected answers anticollision again.
    mark();
    EXPECT_EQ(one(CORVEX_SCAN_TYPE_A | CORVEX_SCAN_MODE_RESETS).product,
              CORVEX_PRODUCT_CLASSIC_1K);
    EXPECT_EQ(sent(), hex("3a 05 46 47 48"));
    mark();
    EXPECT_EQ(one(CORVEX_SCAN_FELICA | CORVEX_SCAN_MODE_RESETS).family,
              CORVEX_FAMILY_FELICA);
    EXPECT_EQ(sent(), hex("05 81")); // no mode to rely on: as without it
    // The field kept: only the mode, where it changes.
    mark();
    EXPECT_EQ(one(CORVEX_SCAN_ISO15693 | CORVEX_SCAN_FIELD_KEPT |
                  CORVEX_SCAN_MODE_RESETS)
                  .product,
              CORVEX_PRODUCT_ICODE_SLI);
    EXPECT_EQ(sent(), hex("3a 70 7b"));
    // Nothing asked, nothing sent.
    mark();
    EXPECT_TRUE(scan(0).empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(Scan, CountsMoreCardsThanTheCallerHasRoomFor) {
    start();
    corvex_card two[2] = {};
    std::size_t found = 0;
    ASSERT_EQ(corvex_scan(icdev_, two, 2, &found, CORVEX_SCAN_ALL), 0);
    EXPECT_EQ(found, 9u);
    EXPECT_EQ(two[1].product, CORVEX_PRODUCT_ISO14443_4_A);
    ASSERT_EQ(corvex_scan(icdev_, nullptr, 0, &found, CORVEX_SCAN_SAM), 0);
    EXPECT_EQ(found, 1u);
}

TEST_F(Scan, AnEmptyFieldHasNoCard) {
    start(only(false, false, false, false, false, false, false, false));
    EXPECT_TRUE(scan().empty());
    EXPECT_EQ(sent(), hex("05 3a 05 46 53 33 3a 3b 60 3a 70 81 82 36 37"));
}

TEST_F(Scan, RefusesWhatItCannotDoBeforeSendingAnything) {
    start();
    corvex_card card{};
    std::size_t found = 77;
    EXPECT_EQ(corvex_scan(icdev_, &card, 1, nullptr, CORVEX_SCAN_ALL),
              CORVEX_ERR_PARAM);
    EXPECT_EQ(corvex_scan(icdev_, nullptr, 1, &found, CORVEX_SCAN_ALL),
              CORVEX_ERR_PARAM);
    EXPECT_EQ(corvex_scan(icdev_, &card, 1, &found, 0x0200), CORVEX_ERR_PARAM);
    EXPECT_TRUE(sent().empty());
    corvex_close(icdev_);
    EXPECT_EQ(corvex_scan(icdev_, &card, 1, &found, CORVEX_SCAN_ALL),
              CORVEX_ERR_NO_PORT);
    EXPECT_EQ(found, 77u);
    icdev_ = 0;
}

// A reply that never comes ends the scan with the link's code, and the
// caller's cards and count are as they were.
TEST_F(Scan, ALinkFailureEndsItAndWritesNothing) {
    sim::Faults faults;
    faults.add(sim::Fault::bad_checksum().on(0x3B));
    start(every_card(), faults);
    corvex_card cards[CORVEX_MAX_CARDS] = {};
    cards[0].product = 0xEE;
    std::size_t found = 77;
    EXPECT_EQ(
        corvex_scan(icdev_, cards, CORVEX_MAX_CARDS, &found, CORVEX_SCAN_ALL),
        CORVEX_ERR_LINK);
    EXPECT_EQ(corvex_last_error(icdev_), CORVEX_REASON_BAD_FRAME);
    EXPECT_EQ(found, 77u);
    EXPECT_EQ(cards[0].product, 0xEE);
    EXPECT_EQ(sent().back(), 0x3B); // nothing after the failure
}

// The scan holds the reader for all its exchanges; a cancel from another
// thread ends it.
TEST_F(Scan, ACancelEndsIt) {
    sim::Faults faults;
    faults.add(sim::Fault::delay(sim::Millis(2000)).on(0x70));
    start(every_card(), faults);
    std::size_t found = 0;
    int result = 1;
    int reason = CORVEX_REASON_NONE;
    std::thread scanning([&] {
        result = corvex_scan(icdev_, nullptr, 0, &found, CORVEX_SCAN_ALL);
        reason = corvex_last_error(icdev_);
    });
    ASSERT_TRUE(server_->wait_requests(mark_ + 16)); // at the inventory
    corvex_cancel(icdev_);
    scanning.join();
    EXPECT_EQ(result, CORVEX_ERR_LINK);
    EXPECT_EQ(reason, CORVEX_REASON_CANCELLED);
    EXPECT_EQ(sent().back(), 0x70);
}

} // namespace
} // namespace corvex::cards_test
