// tlv_test.cpp - the TLV walker over areas written out byte by byte: the
// factory NTAG area, control TLVs whose reserved bytes the NDEF TLV flows
// around, the three-byte length, and damaged areas, each stopping with a
// reason and never reading past the area (the fuzz target checks the
// latter with exact-size buffers); the NDEF TLV's size limits.
#include "hex.hpp"

#include "tag.hpp"
#include "tlv.hpp"
#include "tlv_area.hpp"

#include <gtest/gtest.h>

namespace {

using namespace corvex::ndef;
using corvex::testing::hex;

TEST(Tlv, FactoryAreaHoldsAnEmptyMessage) {
    const TlvLayout l = walk_tlvs(hex("03 00 fe 00 00 00 00 00"), 16, true);
    EXPECT_TRUE(l.problem.empty()) << l.problem;
    EXPECT_EQ(l.ndef_at, 16u);
    EXPECT_TRUE(l.message.empty());
}

TEST(Tlv, NullsAndProprietaryTlvsAreSteppedOver) {
    const TlvLayout l =
        walk_tlvs(hex("00 00 fd 02 aa bb 03 03 d0 00 00 fe"), 16, true);
    EXPECT_TRUE(l.problem.empty());
    EXPECT_EQ(l.ndef_at, 22u);
    EXPECT_EQ(l.message, hex("d0 00 00"));
}

TEST(Tlv, ThreeByteLengthsAreRead) {
    Bytes area = hex("03 ff 01 00");
    area.resize(4 + 256 + 1, 0x41);
    area.back() = 0xFE;
    const TlvLayout l = walk_tlvs(area, 0, false);
    EXPECT_TRUE(l.problem.empty());
    EXPECT_EQ(l.message.size(), 256u);
}

// A memory control TLV reserving page 6 (addresses 24-27): the NDEF TLV
// that starts at 21 flows around it.
const Bytes reserved_area = hex("02 03 60 04 02"      // 16-20
                                "03 06 d1"            // 21-23
                                "aa bb cc dd"         // 24-27 reserved
                                "01 02 55 00 61 fe"   // 28-33
                                "00 00 00 00 00 00"); // to 39

TEST(Tlv, ControlTlvsReserveBytesTheMessageFlowsAround) {
    const TlvLayout l = walk_tlvs(reserved_area, 16, true);
    EXPECT_TRUE(l.problem.empty()) << l.problem;
    ASSERT_EQ(l.reserved.size(), 1u);
    EXPECT_EQ(l.reserved[0].start, 24u);
    EXPECT_EQ(l.reserved[0].size, 4u);
    EXPECT_EQ(l.ndef_at, 21u);
    EXPECT_EQ(l.message, hex("d1 01 02 55 00 61"));
    // Without control TLVs (Type 5) the same bytes are a different area.
    EXPECT_NE(walk_tlvs(reserved_area, 16, false).message,
              hex("d1 01 02 55 00 61"));
}

TEST(Tlv, LockControlReservesItsBitsInBytes) {
    // Page 10 of 16-byte pages = address 160; 16 lock bits = 2 bytes.
    const TlvLayout l = walk_tlvs(hex("01 03 a0 10 44 fe"), 16, true);
    ASSERT_EQ(l.reserved.size(), 1u);
    EXPECT_EQ(l.reserved[0].start, 160u);
    EXPECT_EQ(l.reserved[0].size, 2u);
    EXPECT_EQ(l.append_at, 21u); // a new NDEF TLV goes where FE is
}

TEST(Tlv, AWriteKeepsTheReservedBytesAndWritesTheLengthFirstAndLast) {
    Bytes memory(16, 0x00);
    memory.insert(memory.end(), reserved_area.begin(), reserved_area.end());
    const TlvLayout l = walk_tlvs(reserved_area, 16, true);
    const Bytes message = hex("d1 01 03 55 00 61 62");
    const auto plan = plan_area_write(memory, l, message, 4);
    // NDEF TLV at 21: 03 at 21, length at 22, then 23, (skip 24-27), 28...
    ASSERT_GE(plan.size(), 3u);
    EXPECT_EQ(plan.front().unit, 5u); // the length's page, length 0
    EXPECT_EQ(plan.front().bytes, hex("02 03 00 d1"));
    EXPECT_EQ(plan.back().unit, 5u);
    EXPECT_EQ(plan.back().bytes, hex("02 03 07 d1"));
    Bytes after = memory;
    for (const UnitWrite &w : plan) {
        EXPECT_NE(w.unit, 6u) << "the reserved page was written";
        std::copy(w.bytes.begin(), w.bytes.end(),
                  after.begin() + static_cast<std::ptrdiff_t>(4 * w.unit));
    }
    const TlvLayout again =
        walk_tlvs(Bytes(after.begin() + 16, after.end()), 16, true);
    EXPECT_EQ(again.message, message);
}

TEST(Tlv, AMessageThatDoesNotFitIsRefusedWithNothingPlanned) {
    const Bytes area = hex("03 00 fe 00 00 00 00 00");
    Bytes memory(16, 0x00);
    memory.insert(memory.end(), area.begin(), area.end());
    const TlvLayout l = walk_tlvs(area, 16, true);
    EXPECT_EQ(area_capacity(l), 6u);
    EXPECT_NO_THROW(plan_area_write(memory, l, Bytes(6, 0xD0), 4));
    EXPECT_THROW(plan_area_write(memory, l, Bytes(7, 0xD0), 4), TagError);
}

struct Damage {
    const char *name;
    const char *area;
    const char *problem;
};

class DamagedAreas : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedAreas, StopWithTheirReason) {
    const TlvLayout l = walk_tlvs(hex(GetParam().area), 16, true);
    EXPECT_NE(l.problem.find(GetParam().problem), std::string::npos)
        << l.problem;
}

INSTANTIATE_TEST_SUITE_P(
    Ndef, DamagedAreas,
    ::testing::Values(
        Damage{"length_past_the_end", "03 10 d0 00 00",
               "the TLV 03 at byte 16 claims 16 bytes, more than the area "
               "holds after it"},
        Damage{"three_byte_length_cut", "03 ff 01",
               "has its three-byte length cut off"},
        Damage{"no_length_byte", "00 00 03", "has no length byte"},
        Damage{"control_of_wrong_size", "01 02 a0 10",
               "the control TLV at byte 16 has 2 value bytes, not 3"},
        Damage{"too_many_controls",
               "02 03 f0 01 00 02 03 f0 01 00 02 03 f0 01 00 02 03 f0 01 00"
               "02 03 f0 01 00 02 03 f0 01 00 02 03 f0 01 00 02 03 f0 01 00"
               "02 03 f0 01 00",
               "more than 8 lock and memory control TLVs"}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(Tlv, TheNdefTlvTakesThreeLengthBytesFrom255On) {
    EXPECT_EQ(tlv_capacity(0), 0u);
    EXPECT_EQ(tlv_capacity(2), 0u);
    EXPECT_EQ(tlv_capacity(256), 254u);
    EXPECT_EQ(tlv_capacity(258), 254u);
    EXPECT_EQ(tlv_capacity(259), 255u);
    Bytes full{0x03, 0xFE};
    full.resize(256, 0);
    EXPECT_EQ(*ndef_tlv(Bytes(254, 0), 256), full);
    const Bytes long_tlv = *ndef_tlv(Bytes(255, 0), 300);
    EXPECT_EQ(Bytes(long_tlv.begin(), long_tlv.begin() + 4),
              hex("03 ff 00 ff"));
    EXPECT_EQ(long_tlv.back(), 0xFE);
    EXPECT_FALSE(ndef_tlv({}, 1));
}

} // namespace
