// APDUs through the library on a pseudo-terminal, to the Type A and Type B
// CPU cards and to the SAM, each reached the way the demos reach it.
#include "cards_e2e.hpp"

namespace corvex::sim {
namespace {

using test::Buffer;

// Runs the same APDU checks over five pairings of an activation function and an exchange function,
// listed as Way entries that instantiate one parameterized suite. SetUp starts the simulated
// reader and activates the card, and the apdu helper then sends commands through the pairing's
// function pointer. A separate test takes a Type A card through deselect and a Type B card through
// halt, and expects commands to fail afterwards.
const unsigned char kChallenge[5] = {0x00, 0x84, 0x00, 0x00, 0x08};
const unsigned char kSelectPse[19] = {0x00, 0xA4, 0x04, 0x00, 0x0E, '1', 'P',
                                      'A',  'Y',  '.',  'S',  'Y',  'S', '.',
                                      'D',  'D',  'F',  '0',  '1'};
const unsigned char kUnknown[5] = {0x00, 0xB0, 0x00, 0x00, 0x10};

// One card: how it is activated, and how one APDU is sent to it.
struct Way {
    const char *name;
    int (*activate)(Buffer &answer, unsigned char &len);
    int (*apdu)(const unsigned char *command, unsigned char n, Buffer &out,
                unsigned char &len);
};

int activate_a(Buffer &answer, unsigned char &len) {
    // The chain stops at the first nonzero result, so the type is switched only with the antenna
    // off and the antenna comes back only after a successful switch. Which step failed is not
    // passed on: each gives -100.
    if (rfAntennaSta(0, 0) || rfInitType(0, 0x41) || rfAntennaSta(0, 1)) {
        return -100;
    }
    return rfTypeARst(0, 0x52, answer.data(), &len);
}

int activate_b(Buffer &answer, unsigned char &len) {
    if (rfAntennaSta(0, 0) || rfInitType(0, 0x42) || rfAntennaSta(0, 1)) {
        return -100;
    }
    return rfAtqb(0, 0x00, answer.data(), &len);
}

int activate_sam(Buffer &answer, unsigned char &len) {
    if (rfInitSam(0, 0) != 0) {
        return -100;
    }
    return rfSamRst(0, answer.data(), &len);
}

int cos(const unsigned char *c, unsigned char n, Buffer &out,
        unsigned char &len) {
    return rfCosCommand(0, c, n, out.data(), &len);
}

int type_b_cos(const unsigned char *c, unsigned char n, Buffer &out,
               unsigned char &len) {
    // Unlike cos, this call takes an extra 0x00 ahead of the command; the Type B card must answer
    // both forms alike.
    return rfTypeBCos(0, 0x00, c, n, out.data(), &len);
}

int sam_cos(const unsigned char *c, unsigned char n, Buffer &out,
            unsigned char &len) {
    return rfSamCos(0, c, n, out.data(), &len);
}

int sam_cos2(const unsigned char *c, unsigned char n, Buffer &out,
             unsigned char &len) {
    return rfSamCos2(0, 0x01, c, n, out.data(), &len);
}

class ApduOnPty : public test::ReaderOnPty,
                  public ::testing::WithParamInterface<Way> {
  protected:
    void SetUp() override {
        start();
        Buffer answer{};
        unsigned char len = 0;
        // A fatal failure in SetUp makes gtest skip the test body, so no APDU goes to a card that
        // was not activated.
        ASSERT_EQ(GetParam().activate(answer, len), 0);
        EXPECT_GT(len, 0);
    }
    // The response, or nothing when the exchange failed.
    std::vector<unsigned char> apdu(const unsigned char *c, unsigned char n) {
        Buffer out{};
        unsigned char len = 0;
        if (GetParam().apdu(c, n, out, len) != 0) {
            return {};
        }
        // len is an unsigned char and Buffer holds 255 bytes, so the end iterator cannot pass the
        // buffer.
        return {out.begin(), out.begin() + len};
    }
};

TEST_P(ApduOnPty, AnswersEachInstruction) {
    const auto first = apdu(kChallenge, 5);
    const auto second = apdu(kChallenge, 5);
    // Le 0x08 asks for 8 random bytes, and the status word 90 00 adds 2. The size is asserted
    // first because the checks below index bytes 8 and 9.
    ASSERT_EQ(first.size(), 10u);
    ASSERT_EQ(second.size(), 10u);
    EXPECT_EQ(first[8], 0x90);
    EXPECT_EQ(first[9], 0x00);
    EXPECT_NE(first, second); // fresh random bytes each time
    EXPECT_EQ(apdu(kSelectPse, sizeof kSelectPse),
              (std::vector<unsigned char>{0x90, 0x00}));
    const unsigned char missing[10] = {0x00, 0xA4, 0x04, 0x00, 0x05,
                                       0xA0, 0x00, 0x00, 0x00, 0x99};
    EXPECT_EQ(apdu(missing, sizeof missing),
              (std::vector<unsigned char>{0x6A, 0x82}));
    EXPECT_EQ(apdu(kUnknown, 5), (std::vector<unsigned char>{0x6D, 0x00}));
}

// The last argument turns each name into a test suffix, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cards, ApduOnPty,
    ::testing::Values(Way{"typea_cos", activate_a, cos},
                      Way{"typeb_cos", activate_b, cos},
                      Way{"typeb_leading", activate_b, type_b_cos},
                      Way{"sam", activate_sam, sam_cos},
                      Way{"sam_leading", activate_sam, sam_cos2}),
    [](const auto &p) { return std::string(p.param.name); });

class CpuCardsOnPty : public test::ReaderOnPty {};

TEST_F(CpuCardsOnPty, DeselectedAndHaltedCardsStopAnswering) {
    start();
    Buffer out{};
    unsigned char len = 0;
    ASSERT_EQ(activate_a(out, len), 0);
    ASSERT_EQ(rfClDeselect(0), 0);
    EXPECT_EQ(rfCosCommand(0, kChallenge, 5, out.data(), &len), -6);
    ASSERT_EQ(activate_b(out, len), 0);
    // Byte 0 of the answer is skipped; the next four bytes are the PUPI that addresses the card in
    // rfAttrib and rfHltb.
    const unsigned char pupi[4] = {out[1], out[2], out[3], out[4]};
    const unsigned char stranger[4] = {0x01, 0x02, 0x03, 0x04};
    // The wrong PUPI must fail without disturbing the card, since the right one has to succeed
    // directly after it.
    EXPECT_EQ(rfAttrib(0, stranger, 0x00), -6);
    ASSERT_EQ(rfAttrib(0, pupi, 0x00), 0);
    ASSERT_EQ(rfHltb(0, pupi), 0);
    EXPECT_EQ(rfTypeBCos(0, 0x00, kChallenge, 5, out.data(), &len), -6);
    EXPECT_EQ(last_status(), status::no_card);
}

} // namespace
} // namespace corvex::sim
