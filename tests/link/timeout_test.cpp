// timeout_test.cpp - exchanges that outlast the reader's wait of 3 s 500 us:
// a line-speed request that gets no answer, and a reply cut off by the
// time-out whose tail arrives later. Each case waits seconds; CTest runs
// them side by side. Retries after a time-out are in retry_test.cpp, long
// and endless replies in chatter_test.cpp.
#include "bed.hpp"

#include "wire.hpp"

namespace linktest {
namespace {

TEST(Timeout, SilentSpeedRequestGivesMinusEightPortOpen) {
    ScriptedReader bed({Step::silence(), Step::reply(0x05, 0x00)});
    EXPECT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_ERR_OPEN);
    ASSERT_GT(fd, 0);
    // Still usable: the next command reaches the reader and gets its reply.
    EXPECT_EQ(rfAntennaSta(0, 1), CORVEX_OK);
    ASSERT_TRUE(bed.wait_requests(2));
    EXPECT_EQ(bed.requests()[1].code, 0x05);
    EXPECT_EQ(bed.requests()[1].payload, Bytes{0x01});
    EXPECT_TRUE(bed.bad_frames().empty());
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// A late reply that gets only half way before the time-out: its tail must
// not complete a frame for, or spoil, the same command sent again.
TEST(Timeout, HalfAReplyBeforeTheTimeOutDoesNotSpoilTheNext) {
    const Bytes reply = corvex::sim::encode_reply(0x1D, {0x01, {0x99, 0x98}});
    const Bytes head(reply.begin(), reply.begin() + 5);
    const Bytes tail(reply.begin() + 5, reply.end());
    ScriptedReader bed({Step::reply(0x15, 0x00),
                        Step::raw(head).then_send(tail, Millis(5000)),
                        Step::reply(0x1D, 0x00, {0x44})});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_ERR_LINK);
    ASSERT_TRUE(bed.wait_answered(2));
    ASSERT_TRUE(input_queued(fd));
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    EXPECT_EQ(decoded(7), (Bytes{0x00, 0x00, 0x04, 0x1D, 0x00, 0x44, 0x65}));
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

} // namespace
} // namespace linktest
