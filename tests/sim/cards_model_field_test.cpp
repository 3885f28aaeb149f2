// The field control's commands against the reader model: the answer to
// every kind of line, and a card taken out behaving as a card really gone
// (what was selected or authenticated on it is lost, its memory is not).
#include "cards_model.hpp"
#include "field_control.hpp"

namespace corvex::sim::test {
namespace {

// The UID the classic card answers with; classic_opened() sends it back to select that card.
const Bytes kUid = hex("A1 B2 C3 D4");
const Bytes kPattern = hex("00112233445566778899AABBCCDDEEFF");

// Takes the classic card from idle to a state where block 4 can be read and written: request with
// 0x46, anticollision with 0x47, select with 0x48, then authentication of block 4 with 0x4A under
// a key of six FF bytes. The order matters, since selection needs the UID and the 0x4B and 0x4C
// that follow in the tests need the authentication.
std::vector<Step> classic_opened() {
    return {{0x46, {0x52}, 0},
            {0x47, {0x04}, 0},
            {0x48, kUid, 0},
            {0x4A, hex("60 04 FFFFFFFFFFFF"), 0}};
}

TEST(FieldControl, AnswersEveryLineWithOneLine) {
    VirtualReader reader; // the default cards: no NTAG, SRI, FeliCa, name card
    const std::string all = "ok classic iso15693 typea-cpu typeb-cpu sam";
    // One reader serves the whole dialogue, so each answer depends on the lines before it: the
    // second "remove classic" fails because the first took the card out. A new pair must leave the
    // field as the next lines expect it.
    const std::vector<std::pair<std::string, std::string>> dialogue = {
        {"list", all},
        {"remove classic", "ok"},
        {"remove classic", "error: classic is not in the field"},
        {"list", "ok iso15693 typea-cpu typeb-cpu sam"},
        {"insert classic", "ok"},
        {"insert classic", "error: classic is in the field already"},
        {"remove sam", "ok"},
        {"remove sam", "error: sam is not in the SAM slot"},
        {"clear", "ok"},
        {"list", "ok"},
        {"restore", "ok"},
        {"list", all},
        {"clear", "ok"},
        {"list", "ok sam"}, // the SAM slot is not the field
        {"restore", "ok"},
        {"  insert\tclassic \r", "error: classic is in the field already"},
        {"retap classic", "ok"},
        {"remove classic", "ok"},
        {"retap classic", "error: classic is not in the field"},
        {"insert classic", "ok"},
        {"retap", "error: retap takes one card name"},
        {"insert ntag",
         "error: no ntag card was configured when the simulator started"},
        {"remove namecard",
         "error: no namecard card was configured when the simulator started"},
        {"remove", "error: remove takes one card name"},
        {"insert classic sam", "error: insert takes one card name"},
        {"list sam", "error: list takes no argument"},
        {"remove card", "error: unknown card 'card' (classic, iso15693, "
                        "typea-cpu, typeb-cpu, ntag, sri, felica, namecard, "
                        "sam)"},
        {"REMOVE classic", "error: unknown command 'REMOVE' (remove, insert, "
                           "retap, list, clear, restore, hold, release, "
                           "once, count)"},
        {"", "error: empty command (remove, insert, retap, list, clear, "
             "restore, hold, release, once, count)"},
        {"list", all},
    };
    // EXPECT keeps the loop going after a wrong answer, so one line that leaves the field in
    // another state can make later lines fail as well. The first failure is the one to look at.
    for (const auto &[line, answer] : dialogue) {
        EXPECT_EQ(field_command(reader, line), answer) << "'" << line << "'";
    }
}

TEST(FieldControl, EveryConfiguredPlaceHasItsName) {
    ReaderConfig config;
    // These four are off in a default ReaderConfig; with them set, all nine names can be listed.
    config.ntag = NtagKind::ntag213;
    config.sri = SriKind::srix4k;
    config.felica = config.name_card = true;
    VirtualReader reader(config);
    EXPECT_EQ(field_command(reader, "list"),
              "ok classic iso15693 typea-cpu typeb-cpu ntag sri felica "
              "namecard sam");
    EXPECT_EQ(field_command(reader, "clear"), "ok");
    EXPECT_EQ(field_command(reader, "list"), "ok sam");
}

TEST(FieldControl, ARemovedClassicCardComesBackAsItWas) {
    VirtualReader reader;
    // Leaves the classic card as the only Type A card in the field, so that a request can go
    // unanswered once it too is taken out.
    ASSERT_EQ(field_command(reader, "remove typea-cpu"), "ok");
    run(reader, classic_opened());
    // Leaves a mark in block 4 that is looked for after the card returns.
    run(reader, {{0x4C, concat({0x04}, kPattern), 0}});
    ASSERT_EQ(field_command(reader, "remove classic"), "ok");
    // Selected and authenticated a moment ago; now nothing answers.
    run(reader, {{0x4B, {0x04}, 1}, {0x46, {0x52}, 1}, {0x29, {}, 1}});
    ASSERT_EQ(field_command(reader, "insert classic"), "ok");
    // Back, but powered up afresh: it has to be activated again.
    run(reader, {{0x4B, {0x04}, 1}});
    // The full sequence has to run again, and block 4 then still holds the pattern: only the
    // session was lost.
    run(reader, classic_opened());
    run(reader, {{0x4B, {0x04}, 0, kPattern}});
}

TEST(FieldControl, ARetappedCardIsFreshWithItsMemory) {
    VirtualReader reader;
    ASSERT_EQ(field_command(reader, "remove typea-cpu"), "ok");
    run(reader, classic_opened());
    run(reader, {{0x4C, concat({0x04}, kPattern), 0}});
    // Does in one command what remove and insert do in two: the authentication is gone, so the
    // next read gets status 1, while block 4 keeps the pattern.
    ASSERT_EQ(field_command(reader, "retap classic"), "ok");
    run(reader, {{0x4B, {0x04}, 1}});
    run(reader, classic_opened());
    run(reader, {{0x4B, {0x04}, 0, kPattern}});
}

TEST(FieldControl, ARemovedCpuCardOrSamTakesNoMoreApdus) {
    VirtualReader reader;
    // GET CHALLENGE for eight bytes. It needs no file or key on the card, so its status shows just
    // whether a card is there to answer.
    const Bytes challenge = hex("00 84 00 00 08");
    run(reader, {{0x53, {0x52}, 0}, {0x54, challenge, 0}});
    ASSERT_EQ(field_command(reader, "remove typea-cpu"), "ok");
    // The old activation takes no further APDU, and a new activation finds no card either.
    run(reader, {{0x54, challenge, 1}, {0x53, {0x52}, 1}});
    // The SAM is brought up in three steps: 0x36 prepares the slot, 0x37 resets the SAM and 0x38
    // carries the APDU.
    run(reader, {{0x36, {0x00}, 0}, {0x37, {}, 0}, {0x38, challenge, 0}});
    ASSERT_EQ(field_command(reader, "remove sam"), "ok");
    run(reader, {{0x38, challenge, 1}, {0x37, {}, 1}});
    ASSERT_EQ(field_command(reader, "restore"), "ok");
    // The SAM came back unpowered: an APDU before its reset finds no card.
    run(reader, {{0x38, challenge, 1}, {0x37, {}, 0}, {0x38, challenge, 0}});
    // The Type A CPU card is back through the same restore and answers again after a new
    // activation.
    run(reader, {{0x53, {0x52}, 0}, {0x54, challenge, 0}});
}

} // namespace
} // namespace corvex::sim::test
