// The virtual NTAG213 through the library on a pseudo-terminal: the
// password answers its PACK, a wrong one is refused, and protected pages
// open only after the right one.
#include "cards_e2e.hpp"

namespace corvex::sim {
namespace {

using test::Buffer;

const unsigned char kPassword[4] = {0x12, 0x34, 0x56, 0x78};

class NtagOnPty : public test::ReaderOnPty {
  protected:
    void SetUp() override {
        ReaderConfig c;
        ASSERT_EQ(apply_reader_option(c, "--ntag=213", nullptr).kind,
                  OptionResult::Kind::applied);
        ASSERT_EQ(apply_reader_option(c, "--ntag-password", "12345678").kind,
                  OptionResult::Kind::applied);
        ASSERT_EQ(apply_reader_option(c, "--ntag-pack=9abc", nullptr).kind,
                  OptionResult::Kind::applied);
        ASSERT_EQ(apply_reader_option(c, "--ntag-auth0=8", nullptr).kind,
                  OptionResult::Kind::applied);
        start(c);
        prepare(0x41);
        select();
    }
    void select() {
        Buffer uid{};
        unsigned char len = 0;
        ASSERT_EQ(rfULSelect(0, uid.data(), &len), 0);
        ASSERT_EQ(len, 7);
    }
};

TEST_F(NtagOnPty, TheRightPasswordAnswersThePack) {
    const unsigned char page[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(rfULWrite(0, 8, page), -6);
    EXPECT_EQ(last_status(), status::denied);
    Buffer pack{};
    unsigned char len = 0;
    ASSERT_EQ(rfNtagPasswordAuth(0, kPassword, pack.data(), &len), 0);
    ASSERT_EQ(len, 2);
    EXPECT_EQ(pack[0], 0x9A);
    EXPECT_EQ(pack[1], 0xBC);
    ASSERT_EQ(rfULWrite(0, 8, page), 0);
    Buffer read{};
    ASSERT_EQ(rfNtagFastRead(0, 8, 8, read.data(), &len), 0);
    ASSERT_EQ(len, 4);
    EXPECT_EQ(read[0], 0xDE);
    EXPECT_EQ(read[3], 0xEF);
}

TEST_F(NtagOnPty, AWrongPasswordIsRefused) {
    const unsigned char wrong[4] = {0x12, 0x34, 0x56, 0x79};
    Buffer pack{};
    unsigned char len = 0x55;
    EXPECT_EQ(rfNtagPasswordAuth(0, wrong, pack.data(), &len), -6);
    EXPECT_EQ(last_status(), status::auth_failed);
    EXPECT_EQ(len, 0x55);
    // The card dropped back to idle: nothing answers until it is selected.
    Buffer version{};
    EXPECT_EQ(rfNtagGetVersion(0, version.data(), &len), -6);
    select();
    ASSERT_EQ(rfNtagGetVersion(0, version.data(), &len), 0);
    ASSERT_EQ(len, 8);
    EXPECT_EQ(version[6], 0x0F); // NTAG213
    const unsigned char page[4] = {1, 2, 3, 4};
    EXPECT_EQ(rfULWrite(0, 8, page), -6);
}

} // namespace
} // namespace corvex::sim
