// The reader model's own rules, request by request: the demos' sequences
// against the default cards, the antenna and the card-type mode gating every
// family, and the control commands' accepted values.
#include "cards_model.hpp"

namespace corvex::sim::test {
namespace {

// GET CHALLENGE for eight bytes, which the CPU cards and the SAM answer without any earlier
// selection on the card.
const Bytes kChallenge = hex("00 84 00 00 08");

// The way the demos start: speed code 3, antenna off, card type, antenna on. The antenna has to
// come back on last, for with it off no card answers.
std::vector<Step> setup(std::uint8_t mode) {
    return {{0x15, {0x03}, 0},
            {0x05, {0x00}, 0},
            {0x3A, {mode}, 0},
            {0x05, {0x01}, 0}};
}

// Eight challenge bytes and the status word 90 00. The challenge itself is not compared. The size
// is asserted because the indexing below needs it; a failed ASSERT leaves only this function, and
// the calling test goes on.
void expect_challenge(const Reply &r) {
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.data.size(), 10u);
    EXPECT_EQ(r.data[8], 0x90);
    EXPECT_EQ(r.data[9], 0x00);
}

class ClassicDemo : public ::testing::TestWithParam<std::uint8_t> {};

TEST_P(ClassicDemo, RunsWholeOnTheDefaultCard) {
    VirtualReader reader;
    const Bytes uid = hex("A1 B2 C3 D4");
    const Bytes pattern = hex("00112233445566778899AABBCCDDEEFF");
    // The mode under test is the only thing that differs between the two runs.
    auto steps = setup(GetParam());
    // Each step needs those before it. Authenticating block 4 opens blocks 5 and 6 too, as they
    // share its sector. The value in block 5 starts at 100 (64000000, low byte first), 0x50 adds
    // 50 and 0x4F takes 100 away, leaving 50. 0x51 loads that value into the card's register and
    // 0x52 stores it in block 6, so both blocks read 32000000.
    const std::vector<Step> card = {
        {0x46, {0x52}, 0, hex("04 00")},
        {0x47, {0x04}, 0, uid},
        {0x48, uid, 0, Bytes{0x08}},
        {0x4A, hex("60 04 FFFFFFFFFFFF"), 0},
        {0x4C, concat({0x04}, pattern), 0},
        {0x4B, {0x04}, 0, pattern},
        {0x4D, hex("05 64000000"), 0},
        {0x50, hex("05 32000000"), 0},
        {0x4F, hex("05 64000000"), 0},
        {0x4E, {0x05}, 0, hex("32000000")},
        {0x51, {0x05}, 0},
        {0x52, {0x06}, 0},
        {0x4E, {0x06}, 0, hex("32000000")},
    };
    steps.insert(steps.end(), card.begin(), card.end());
    run(reader, steps);
}

// Both modes let Type A cards answer, so the sequence must give the same replies in each.
INSTANTIATE_TEST_SUITE_P(TypeAModes, ClassicDemo, ::testing::Values(0x3A, 0x41),
                         [](const auto &p) {
                             return p.param == 0x3A ? "mode3A" : "mode41";
                         });

TEST(ReaderDemos, VicinityWritesAndReadsBackBlock7) {
    VirtualReader reader;
    run(reader, setup(0x31));
    Reply inventory = send(reader, 0x70);
    ASSERT_EQ(inventory.status, 0);
    // Asserted, because the UID is cut out of the reply from its second byte on.
    ASSERT_EQ(inventory.data.size(), 9u);
    EXPECT_EQ(inventory.data[0], 0x00);
    // Taken from the reply, as a host would do it, and used to address the two requests below.
    const Bytes uid(inventory.data.begin() + 1, inventory.data.end());
    EXPECT_EQ(uid.back(), 0xE0); // sent least significant byte first
    run(reader, {{0x75, concat(concat({0x06}, uid), hex("07 11223344")), 0}});
    Reply read = send(reader, 0x74, concat(concat({0x02}, uid), hex("07 0E")));
    ASSERT_EQ(read.status, 0);
    ASSERT_EQ(read.data.size(), 15u * 4); // count 0x0E: fifteen blocks
    // The read starts at block 7, so the bytes just written come first; the other fourteen blocks
    // are not compared.
    EXPECT_EQ(Bytes(read.data.begin(), read.data.begin() + 4), hex("11223344"));
}

TEST(ReaderDemos, TypeACpuCardAnswersTheChallenge) {
    VirtualReader reader;
    run(reader, setup(0x41));
    Reply ats = send(reader, 0x53, {0x52});
    EXPECT_EQ(ats.status, 0);
    // Guards the access to the first byte, which would be undefined on an empty reply.
    ASSERT_FALSE(ats.data.empty());
    EXPECT_EQ(ats.data[0], ats.data.size()); // TL counts the whole ATS
    expect_challenge(send(reader, 0x54, kChallenge));
}

TEST(ReaderDemos, TypeBCpuCardAnswersChallengeWithoutAttrib) {
    VirtualReader reader;
    run(reader, setup(0x42));
    Reply atqb = send(reader, 0x3B, {0x00});
    EXPECT_EQ(atqb.status, 0);
    // After the leading 50 come the card's four-byte identifier, four bytes of application data
    // and three of protocol information.
    EXPECT_EQ(atqb.data, hex("50 11223344 00000000 008171"));
    // Sent straight after the ATQB, with no command in between: the 0x3B alone makes the card
    // ready for APDUs.
    expect_challenge(send(reader, 0x54, kChallenge));
}

TEST(ReaderDemos, SamAnswersTheChallengeAfterReset) {
    VirtualReader reader;
    // No card type is set, since the SAM sits in its own slot. The slot is prepared before the
    // reset, and the reset gives the ATR.
    run(reader, {{0x15, {0x03}, 0}, {0x36, {0x00}, 0}});
    Reply atr = send(reader, 0x37);
    EXPECT_EQ(atr.status, 0);
    ASSERT_FALSE(atr.data.empty());
    EXPECT_EQ(atr.data[0], 0x3B);
    expect_challenge(send(reader, 0x38, kChallenge));
}

// One activation per family, with the mode it needs.
struct Activation {
    // Becomes the name of the test, so it must be unique and made of characters a test name
    // allows.
    const char *name;
    std::uint8_t mode;
    std::uint8_t code;
    Bytes payload;
};

class Gating : public ::testing::TestWithParam<Activation> {
  protected:
    // The default cards plus an NTAG and an SRI, which a default reader lacks; without them their
    // rows would get no_card in every mode.
    static ReaderConfig all_cards() {
        ReaderConfig c;
        c.ntag = NtagKind::ntag213;
        c.sri = SriKind::srix4k;
        return c;
    }
};

TEST_P(Gating, AnswersOnlyInModeWithAntenna) {
    const Activation &a = GetParam();
    // Each family is tried in a Type A, a Type B and an ISO 15693 mode, so a row expects an answer
    // in just one of the three.
    for (std::uint8_t mode : Bytes{0x41, 0x42, 0x31}) {
        const bool same_family =
            mode == a.mode || (a.mode == 0x3A && mode == 0x41);
        // A new reader for each mode, so no activation or antenna state carries over.
        VirtualReader reader(all_cards());
        run(reader, {{0x3A, {mode}, 0}});
        EXPECT_EQ(send(reader, a.code, a.payload).status,
                  same_family ? status::ok : status::no_card)
            << "mode " << int(mode);
        // The same request again with the antenna off: even the mode that just gave an answer now
        // gives no_card.
        run(reader, {{0x05, {0x00}, 0}});
        EXPECT_EQ(send(reader, a.code, a.payload).status, status::no_card);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, Gating,
    ::testing::Values(Activation{"classic", 0x41, 0x46, {0x52}},
                      Activation{"cpu_a", 0x41, 0x53, {0x52}},
                      Activation{"ntag", 0x41, 0x33, {}},
                      Activation{"cpu_b", 0x42, 0x3B, {0x00}},
                      Activation{"sri", 0x42, 0x60, {}},
                      Activation{"iso15693", 0x31, 0x70, {}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(ReaderControl, AcceptsOnlyKnownValues) {
    VirtualReader reader;
    std::vector<Step> steps;
    // Runs one past each end of the accepted range, so 0 and 8 must be refused.
    for (int code = 0; code <= 8; ++code) {
        steps.push_back(
            {0x15,
             {static_cast<std::uint8_t>(code)},
             code >= 1 && code <= 7 ? status::ok : status::bad_param});
    }
    for (std::uint8_t type : Bytes{0x41, 0x3A, 0x42, 0x31}) {
        steps.push_back({0x3A, {type}, status::ok});
    }
    for (std::uint8_t type : Bytes{0x00, 0x43, 0x32}) {
        steps.push_back({0x3A, {type}, status::bad_param});
    }
    steps.push_back({0x6A, {0x02}, status::ok});
    steps.push_back({0x1D, {0x0A}, status::ok});
    // These commands take exactly one byte; an empty payload and a second byte are both refused.
    steps.push_back({0x05, {}, status::bad_param});
    steps.push_back({0x1D, {0x0A, 0x01}, status::bad_param});
    run(reader, steps);
    // The refused values left no trace: the speed is still 7 after the try with 8, the card type
    // is still 0x31 after three unknown ones, and the overlong 0x1D did not beep.
    EXPECT_EQ(reader.speed_code(), 7);
    EXPECT_EQ(reader.card_type(), 0x31);
    EXPECT_EQ(reader.light(), 0x02);
    EXPECT_EQ(reader.beeps(), 1u);
}

TEST(ReaderControl, UnknownCodesGetTheirStatusWithAntennaOff) {
    VirtualReader reader;
    // With the antenna off a card command gets no_card. An unknown code must still get its own
    // status, so it is recognised before the field is looked at. 0x45 and 0x8C lie right beside
    // known codes.
    run(reader, {{0x05, {0x00}, 0}});
    for (std::uint8_t code : Bytes{0x00, 0x01, 0x30, 0x45, 0x8C, 0x90, 0xFF}) {
        EXPECT_EQ(send(reader, code, {0x00}).status, status::unknown_command)
            << "code " << int(code);
    }
}

// Every code the library sends is known to the reader; no other code is.
TEST(ReaderControl, KnowsExactlyTheLibrarysCommandCodes) {
    // One flag for each possible code, set for those the library sends. A command added to the
    // reader has to be added here as well, or the loop below fails for it.
    std::vector<bool> known(256, false);
    for (std::uint8_t code :
         Bytes{0x05, 0x15, 0x1D, 0x3A, 0x6A, 0x22, 0x29, 0x2A, 0x83, 0x84,
               0x19, 0x1A, 0x36, 0x37, 0x38, 0x53, 0x54, 0x6B, 0x3B, 0x3C,
               0x3D, 0x55, 0x60, 0x61, 0x65, 0x66, 0x68, 0x69, 0x6C, 0x81,
               0x82, 0x33, 0x35, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B}) {
        known[code] = true;
    }
    for (int code = 0x46; code <= 0x52; ++code) {
        known[static_cast<std::size_t>(code)] = true;
    }
    for (int code = 0x70; code <= 0x80; ++code) {
        known[static_cast<std::size_t>(code)] = true;
    }
    // Counts in int because a std::uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int code = 0; code < 256; ++code) {
        VirtualReader reader;
        const auto c = static_cast<std::uint8_t>(code);
        // One zero byte is the wrong payload for many of these commands. That does no harm: any
        // status other than unknown_command proves the code is known.
        const std::uint8_t answer = send(reader, c, {0x00}).status;
        EXPECT_EQ(answer == status::unknown_command,
                  !known[static_cast<std::size_t>(code)])
            << "code " << code;
    }
}

TEST(ReaderControl, AModeChangeResetsTheCardsInTheField) {
    VirtualReader reader;
    const Bytes uid = hex("A1 B2 C3 D4");
    // The first read succeeds, which shows the card was open. Setting the mode then closes it
    // although 0x41 is a mode it answers in, and the final 0x46 with 0x26 finds it idle and ready
    // to be activated again.
    run(reader, {{0x46, {0x52}, 0},
                 {0x47, {0x04}, 0},
                 {0x48, uid, 0},
                 {0x4A, hex("60 04 FFFFFFFFFFFF"), 0},
                 {0x4B, {0x04}, 0},
                 {0x3A, {0x41}, 0},
                 {0x4B, {0x04}, status::no_card},
                 {0x46, {0x26}, 0}});
}

TEST(ReaderControl, AnEmptyPlaceAnswersNoCard) {
    ReaderConfig c;
    // With the two Type A cards gone, nothing can answer 0x46. No NTAG was configured to begin
    // with, so 0x33 finds nothing either.
    c.classic.reset();
    c.typea_cpu = false;
    c.sam = false;
    VirtualReader reader(c);
    // Commands that need a card report no_card, not an unknown command or a bad parameter, so a
    // host can tell an empty place from a wrong request.
    run(reader, {{0x46, {0x52}, status::no_card},
                 {0x36, {0x00}, status::ok}, // an empty slot can be prepared
                 {0x37, {}, status::no_card},
                 {0x38, hex("00 84 00 00 08"), status::no_card},
                 {0x33, {}, status::no_card},
                 {0x81, {}, status::no_card}});
}

} // namespace
} // namespace corvex::sim::test
