// The virtual ISO 15693 tag, request by request: the count rule of the
// multi-block commands, locks, the ready / quiet / selected states, and the
// AFI, DSFID and EAS commands.
#include "cards_model.hpp"

namespace corvex::sim::test {
namespace {

// The tag's UID in the order it is sent, least significant byte first, which puts the fixed E0 at
// the end.
const Bytes kUid = hex("78 56 34 12 00 01 04 E0");

// mode, UID, then the command's own bytes
Bytes addressed(std::uint8_t mode, const Bytes &rest = {}) {
    return concat(concat({mode}, kUid), rest);
}

// A default reader switched to mode 0x31, the one in which the ISO 15693 tag answers. The tag
// starts in its ready state.
VirtualReader vicinity_reader() {
    VirtualReader reader;
    run(reader, {{0x3A, {0x31}, 0}});
    return reader;
}

// count is one less than the number of blocks asked for, and size is the number of data bytes a
// read returns, zero when the request is refused.
struct ReadCase {
    std::uint8_t first;
    std::uint8_t count;
    std::uint8_t status;
    std::size_t size;
};

class Iso15693Read : public ::testing::TestWithParam<ReadCase> {};

TEST_P(Iso15693Read, CountsBlocksLessOne) {
    const ReadCase &c = GetParam();
    VirtualReader reader = vicinity_reader();
    const Reply read = send(reader, 0x74, addressed(0x02, {c.first, c.count}));
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.data.size(), c.size);
    // The same range goes to the security status command, which must accept and refuse exactly
    // what the read does.
    const Reply security =
        send(reader, 0x7C, addressed(0x02, {c.first, c.count}));
    EXPECT_EQ(security.status, c.status);
    // A block has four data bytes but one security byte: count 0x0E reads fifteen blocks, giving
    // 60 bytes of data and 15 of security status.
    EXPECT_EQ(security.data.size(), c.size / 4);
}

// The tag has blocks 0 to 27, so first plus count may reach 27 at most. {0, 27} is the whole tag,
// 28 times 4 or 112 bytes; {27, 1} would need block 28 and is refused whole, not shortened.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Iso15693Read,
    ::testing::Values(ReadCase{0, 0, status::ok, 4},
                      ReadCase{7, 0x0E, status::ok, 60},
                      ReadCase{0, 27, status::ok, 112},
                      ReadCase{27, 0, status::ok, 4},
                      ReadCase{27, 1, status::bad_param, 0},
                      ReadCase{28, 0, status::bad_param, 0},
                      ReadCase{0, 28, status::bad_param, 0}),
    [](const auto &p) {
        // Test names must be unique within the suite; first and count together tell the rows
        // apart, as in at_7_count_14.
        return "at_" + std::to_string(p.param.first) + "_count_" +
               std::to_string(p.param.count);
    });

TEST(Iso15693Tag, ALockedBlockRefusesWrites) {
    VirtualReader reader = vicinity_reader();
    // The order carries the test: block 3 is filled, then locked, and the later read shows that
    // the refused zeros changed nothing. The last step sends two data bytes to the locked block
    // and gets bad_param, so the length is checked before the lock. 0x1C is 28, the first block
    // past the end.
    run(reader,
        {{0x75, addressed(0x02, hex("03 CAFEBABE")), 0},
         {0x76, addressed(0x02, {0x03}), 0},
         {0x75, addressed(0x02, hex("03 00000000")), status::denied},
         {0x76, addressed(0x02, {0x03}), status::denied},
         {0x75, addressed(0x02, hex("04 00000001")), 0},
         {0x74, addressed(0x02, {0x03, 0x01}), 0, hex("CAFEBABE 00000001")},
         {0x7C, addressed(0x02, {0x02, 0x02}), 0, hex("00 01 00")},
         // The option flag puts each block's security byte first.
         {0x74, addressed(0x42, {0x03, 0x00}), 0, hex("01 CAFEBABE")},
         {0x75, addressed(0x02, hex("1C 00000000")), status::bad_param},
         {0x75, addressed(0x02, hex("03 0000")), status::bad_param}});
}

TEST(Iso15693Tag, QuietAndSelectedStatesDecideWhoAnswers) {
    VirtualReader reader = vicinity_reader();
    const Bytes other = hex("01 02 03 04 05 06 07 E0");
    // Mode 0x12 has the select flag set, and the UID is deliberately a wrong one: an answer can
    // then only come from the selected state.
    const Bytes by_select = concat(concat({0x12}, other), {0x00, 0x00});
    // 0x71 makes the tag quiet, so inventory finds nothing; 0x72 selects it, which also ends the
    // quiet state; 0x73 returns it to ready and drops the selection. A select meant for another
    // UID deselects this tag, so at most one tag stays selected.
    run(reader, {{0x70, {}, 0, concat({0x00}, kUid)},
                 {0x74, concat(concat({0x02}, other), {0, 0}), status::no_card},
                 {0x74, by_select, status::no_card},
                 {0x71, kUid, 0},
                 {0x70, {}, status::no_card},
                 {0x74, addressed(0x02, {0, 0}), 0}, // addressed still works
                 {0x72, kUid, 0},
                 {0x70, {}, 0},
                 {0x74, by_select, 0}, // select flag: UID bytes not looked at
                 {0x73, addressed(0x12), 0},
                 {0x74, by_select, status::no_card},
                 {0x72, kUid, 0},
                 {0x72, other, status::no_card}, // another tag's select
                 {0x74, by_select, status::no_card},
                 {0x71, hex("0102"), status::bad_param}});
}

TEST(Iso15693Tag, AfiAndDsfidLockAndShowInSystemInfo) {
    VirtualReader reader = vicinity_reader();
    // Each value has its own lock: after 0x78 locks the AFI at 07, the DSFID can still change from
    // 2D to 2E until 0x7A locks it. System information then shows the last accepted values, with
    // both sizes sent less one: 1B for 28 blocks and 03 for 4 bytes.
    run(reader, {{0x77, addressed(0x02, {0x07}), 0},
                 {0x79, addressed(0x02, {0x2D}), 0},
                 {0x78, addressed(0x02), 0},
                 {0x77, addressed(0x02, {0x08}), status::denied},
                 {0x78, addressed(0x02), status::denied},
                 {0x79, addressed(0x02, {0x2E}), 0},
                 {0x7A, addressed(0x02), 0},
                 {0x79, addressed(0x02, {0x2F}), status::denied},
                 // info flags, UID, DSFID, AFI, 28 blocks, 4 bytes, IC ref
                 {0x7B, addressed(0x02), 0,
                  concat(concat({0x0F}, kUid), hex("2E 07 1B 03 01"))}});
}

TEST(Iso15693Tag, EasAlarmAnswersOnlyWhileEasIsSet) {
    VirtualReader reader = vicinity_reader();
    run(reader,
        {{0x80, addressed(0x02), status::no_card}, {0x7D, addressed(0x02), 0}});
    // Just the length of the alarm sequence is checked, not its bytes.
    EXPECT_EQ(send(reader, 0x80, addressed(0x02)).data.size(), 32u);
    // EAS is set again before 0x7F because the lock freezes the current state. Clearing it is then
    // denied, and the alarm keeps answering.
    run(reader, {{0x7E, addressed(0x02), 0},
                 {0x80, addressed(0x02), status::no_card},
                 {0x7D, addressed(0x02), 0},
                 {0x7F, addressed(0x02), 0},
                 {0x7E, addressed(0x02), status::denied},
                 {0x7F, addressed(0x02), status::denied},
                 {0x80, addressed(0x02), 0}});
    EXPECT_TRUE(reader.iso15693()->eas());
}

TEST(Iso15693Tag, TheFieldGoingOffWakesAQuietTag) {
    VirtualReader reader = vicinity_reader();
    // Switching the antenna off and on takes the tag's power away, and the quiet state with it. No
    // select or reset to ready is needed before it answers inventory again.
    run(reader, {{0x71, kUid, 0},
                 {0x70, {}, status::no_card},
                 {0x05, {0x00}, 0},
                 {0x05, {0x01}, 0},
                 {0x70, {}, 0}});
}

} // namespace
} // namespace corvex::sim::test
