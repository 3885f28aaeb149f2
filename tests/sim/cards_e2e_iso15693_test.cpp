// The virtual ISO 15693 tag through the library on a pseudo-terminal: the
// UID from the inventory addresses the tag, a write reads back, and a
// locked block keeps its data.
#include "cards_e2e.hpp"

#include <algorithm>

namespace corvex::sim {
namespace {

using test::Buffer;

// Checks the simulated ISO 15693 tag through addressed commands. SetUp starts the reader, prepares
// card type 0x31 and takes an inventory, whose nine bytes are one leading byte and the eight-byte
// UID that uid() passes to the later calls. The tests write and read back blocks, lock one, and
// alter the UID to see that the tag stays silent.
class VicinityOnPty : public test::ReaderOnPty {
  protected:
    void SetUp() override {
        start();
        prepare(0x31);
        unsigned char len = 0;
        ASSERT_EQ(ISO15693Inventory(0, inventory_.data(), &len), 0);
        ASSERT_EQ(len, 9);
        EXPECT_EQ(inventory_[0], 0x00);
    }
    const unsigned char *uid() const { return inventory_.data() + 1; }
    Buffer inventory_{};
};

TEST_F(VicinityOnPty, ReadsBackWhatItWrote) {
    const unsigned char data[4] = {0x11, 0x22, 0x33, 0x44};
    const unsigned char next[4] = {0x55, 0x66, 0x77, 0x88};
    ASSERT_EQ(ISO15693Write(0, 0x06, uid(), 7, data), 0);
    ASSERT_EQ(ISO15693Write(0, 0x06, uid(), 8, next), 0);
    Buffer read{};
    unsigned char len = 0;
    ASSERT_EQ(ISO15693Read(0, 0x02, uid(), 7, 0x01, read.data(), &len), 0);
    ASSERT_EQ(len, 8); // count 1: two blocks
    EXPECT_TRUE(std::equal(data, data + 4, read.begin()));
    EXPECT_TRUE(std::equal(next, next + 4, read.begin() + 4));
    // Reading the model directly shows that the second write reached block 8 itself, whatever the
    // read command reports.
    EXPECT_EQ(inspect([](VirtualReader &r) { return r.iso15693()->block(8); }),
              Bytes(next, next + 4));
}

TEST_F(VicinityOnPty, ALockedBlockRefusesWrites) {
    const unsigned char data[4] = {0xCA, 0xFE, 0xBA, 0xBE};
    // The refused data differs from the stored data in every byte, so even a partial write would
    // show in the read below.
    const unsigned char other[4] = {0, 0, 0, 0};
    ASSERT_EQ(ISO15693Write(0, 0x02, uid(), 3, data), 0);
    ASSERT_EQ(ISO15693LockBlock(0, 0x02, uid(), 3), 0);
    EXPECT_EQ(ISO15693Write(0, 0x02, uid(), 3, other), -6);
    EXPECT_EQ(last_status(), status::denied);
    Buffer read{};
    unsigned char len = 0;
    ASSERT_EQ(ISO15693Read(0, 0x02, uid(), 3, 0x00, read.data(), &len), 0);
    EXPECT_TRUE(std::equal(data, data + 4, read.begin()));
    ASSERT_EQ(
        ISO15693GetBlockSecurity(0, 0x02, uid(), 2, 0x01, read.data(), &len),
        0);
    // The count 0x01 again means two blocks, with one status byte each: block 2 is open (0x00) and
    // block 3 is locked (0x01).
    ASSERT_EQ(len, 2);
    EXPECT_EQ(read[0], 0x00);
    EXPECT_EQ(read[1], 0x01);
}

TEST_F(VicinityOnPty, AnotherUidFindsNoTag) {
    unsigned char stranger[8];
    std::copy(uid(), uid() + 8, stranger);
    // Flipping a single bit is enough to address a tag that is not there, and the reader must
    // report that as no card.
    stranger[0] ^= 0x01;
    Buffer read{};
    unsigned char len = 0;
    EXPECT_EQ(ISO15693Read(0, 0x02, stranger, 0, 0x00, read.data(), &len), -6);
    EXPECT_EQ(last_status(), status::no_card);
}

} // namespace
} // namespace corvex::sim
