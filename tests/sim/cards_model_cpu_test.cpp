// The virtual CPU cards and the SAM, request by request: one table of APDUs
// through each of the five ways in, and each card's activation and
// deactivation rules.
#include "cards_model.hpp"

#include <functional>

namespace corvex::sim::test {
namespace {

const Bytes kApplication = hex("A0 00 00 03 33 01 01");

// A way to reach a card's operating system: how to prepare the reader, and
// how one APDU is carried.
struct Path {
    const char *name;
    std::vector<Step> prepare;
    std::uint8_t code;
    bool leading_byte;
};

class ApduPath : public ::testing::TestWithParam<Path> {
  protected:
    void SetUp() override {
        ReaderConfig c;
        c.applications.push_back(kApplication);
        reader_.emplace(c);
        run(*reader_, GetParam().prepare);
    }
    Reply apdu(const Bytes &command) {
        const Path &p = GetParam();
        return send(*reader_, p.code,
                    p.leading_byte ? concat({0x00}, command) : command);
    }
    std::optional<VirtualReader> reader_;
};

TEST_P(ApduPath, AnswersAsItsOperatingSystem) {
    struct Case {
        Bytes command;
        std::size_t size; // response length, status word included
        Bytes sw;
    };
    const Case cases[] = {
        {hex("00 84 00 00 08"), 10, hex("90 00")},
        {hex("00 84 00 00 04"), 6, hex("90 00")},
        {hex("00 84 00 00"), 2, hex("67 00")},
        {concat(hex("00 A4 04 00 07"), kApplication), 2, hex("90 00")},
        {concat(hex("00 A4 04 00 0E"),
                Bytes{'1', 'P', 'A', 'Y', '.', 'S', 'Y', 'S', '.', 'D', 'D',
                      'F', '0', '1'}),
         2, hex("90 00")},
        {hex("00 A4 04 00 05 A0 00 00 00 99"), 2, hex("6A 82")},
        {hex("00 A4 04 00 05 A0 00"), 2, hex("67 00")},
        {hex("00 B0 00 00 10"), 2, hex("6D 00")},
        {hex("00 84"), 2, hex("67 00")},
    };
    for (const Case &c : cases) {
        const Reply r = apdu(c.command);
        EXPECT_EQ(r.status, status::ok);
        ASSERT_EQ(r.data.size(), c.size);
        EXPECT_EQ(Bytes(r.data.end() - 2, r.data.end()), c.sw);
    }
    // Every challenge is fresh.
    EXPECT_NE(apdu(hex("00 84 00 00 08")).data,
              apdu(hex("00 84 00 00 08")).data);
    EXPECT_EQ(send(*reader_, GetParam().code, {}).status, status::bad_param);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, ApduPath,
    ::testing::Values(
        Path{"typea_cos", {{0x3A, {0x41}, 0}, {0x53, {0x52}, 0}}, 0x54, false},
        Path{"typeb_cos", {{0x3A, {0x42}, 0}, {0x3B, {0x00}, 0}}, 0x54, false},
        Path{"typeb_leading",
             {{0x3A, {0x42}, 0}, {0x3B, {0x00}, 0}},
             0x3C,
             true},
        Path{"sam", {{0x36, {0x00}, 0}, {0x37, {}, 0}}, 0x38, false},
        Path{"sam_leading", {{0x19, {0x01, 0x02}, 0}}, 0x1A, true}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(TypeACpuCard, DeselectHaltsItUntilAWakeUp) {
    VirtualReader reader;
    run(reader, {{0x54, hex("00 84 00 00 08"), status::no_card},
                 {0x53, {0x26}, 0, TypeACpuCard::ats()},
                 {0x6B, {}, 0},
                 {0x54, hex("00 84 00 00 08"), status::no_card},
                 {0x6B, {}, status::no_card},
                 {0x53, {0x26}, status::no_card},
                 {0x53, {0x52}, 0},
                 {0x29, {}, 0}, // halt reaches the active CPU card too
                 {0x54, hex("00 84 00 00 08"), status::no_card},
                 {0x53, {0x00}, status::bad_param}});
}

// The Classic card wins anticollision; where it does not answer (gone, or
// halted and asked with REQA) the CPU card does, with its own UID and SAK
// 20, and takes APDUs only after its ISO 14443-4 activation.
TEST(TypeACpuCard, AnswersAnticollisionWithoutClassic) {
    VirtualReader reader;
    const Bytes classic = hex("A1 B2 C3 D4");
    const Bytes cpu = hex("08 5C 91 3E");
    run(reader, {{0x46, {0x52}, 0, hex("04 00")},
                 {0x47, {0x04}, 0, classic},
                 {0x48, classic, 0, Bytes{0x08}},
                 {0x29, {}, 0},
                 {0x46, {0x26}, 0, hex("04 00")},
                 {0x47, {0x04}, 0, cpu},
                 {0x48, classic, status::no_card}, // the CPU card is ready
                 {0x46, {0x26}, 0},
                 {0x48, cpu, 0, Bytes{0x20}},
                 {0x54, hex("00 84 00 00 08"), status::no_card},
                 {0x29, {}, 0},
                 {0x46, {0x26}, status::no_card}, // both halted
                 {0x53, {0x52}, 0, TypeACpuCard::ats()},
                 {0x54, hex("00 84 00 00 08"), 0}});
    ASSERT_TRUE(reader.remove(Place::classic));
    run(reader, {{0x46, {0x52}, 0}, {0x47, {0x04}, 0, cpu}});
}

TEST(TypeBCpuCard, AttribAndHaltGoByPupi) {
    VirtualReader reader;
    const Bytes pupi = hex("11 22 33 44");
    const Bytes other = hex("11 22 33 45");
    run(reader, {{0x3A, {0x42}, 0},
                 {0x55, concat(pupi, {0x00}), status::no_card}, // not woken
                 {0x3B, {0x00}, 0},
                 {0x55, concat(other, {0x00}), status::no_card},
                 {0x55, concat(pupi, {0x00}), 0},
                 {0x3D, other, status::no_card},
                 {0x3D, pupi, 0},
                 {0x54, hex("00 84 00 00 08"), status::no_card},
                 {0x3B, {0x00}, status::no_card}, // REQB: halted stay quiet
                 {0x3B, {0x08}, 0},               // WUPB
                 {0x6B, {}, 0},
                 {0x3C, hex("00 00 84 00 00 08"), status::no_card}});
}

TEST(SamSlot, AnswersApdusOnlyAfterAReset) {
    VirtualReader reader;
    run(reader, {{0x38, hex("00 84 00 00 08"), status::no_card},
                 {0x37, {}, 0, SamCard::atr()},
                 {0x38, hex("00 84 00 00 08"), 0},
                 {0x36, {0x00}, 0}, // preparing the slot powers it down
                 {0x38, hex("00 84 00 00 08"), status::no_card},
                 {0x05, {0x00}, 0}, // the antenna does not matter
                 {0x19, {}, 0, SamCard::atr()},
                 {0x1A, hex("01 00 84 00 00 08"), 0}});
}

} // namespace
} // namespace corvex::sim::test
