// timeout_test.cpp - the exchanges that outlast the reader's gap time-out of
// 3 s 500 us: a line-speed request that gets no answer, a reply whose gaps
// add up to more than one time-out, and replies that arrive after their
// exchange has ended. Each case waits seconds; CTest runs them side by side.
#include "bed.hpp"

#include "wire.hpp"

namespace linktest {
namespace {

TEST(Timeout, SilentLineSpeedRequestGivesMinusEightWithThePortOpen) {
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

// The wait restarts with every chunk: 2 s gaps, 4 s in all, still succeed.
TEST(Timeout, ReplyWithTwoSecondGapsIsAccepted) {
    ScriptedReader bed(
        {Step::reply(0x15, 0x00),
         Step::reply(0x1D, 0x00, {0x44}).trickle(3, Millis(2000))});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    EXPECT_EQ(decoded(7), (Bytes{0x00, 0x00, 0x04, 0x1D, 0x00, 0x44, 0x65}));
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// Deliberate: a reply that comes after its exchange timed out is discarded
// by the next request, which gets its own reply.
TEST(Timeout, LateReplyIsDiscardedByTheNextRequest) {
    ScriptedReader bed({Step::reply(0x15, 0x00),
                        Step::reply(0x1D, 0x01, {0x99}).after(Millis(5000)),
                        Step::reply(0x6A, 0x00)});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    const auto before = rece_buf();
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_ERR_LINK);
    EXPECT_EQ(rece_buf(), before);
    // Let the late reply reach the host's queue before the next request.
    ASSERT_TRUE(bed.wait_answered(2));
    ASSERT_TRUE(input_queued(fd));
    EXPECT_EQ(rfLight(0, 0x01), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], 0x6A);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// A late reply that gets only half way before the time-out: its tail must
// not be completed by, or spoil, the next exchange.
TEST(Timeout, HalfAReplyBeforeTheTimeOutDoesNotSpoilTheNext) {
    const Bytes reply = corvex::sim::encode_reply(0x1D, {0x01, {0x99, 0x98}});
    const Bytes head(reply.begin(), reply.begin() + 5);
    const Bytes tail(reply.begin() + 5, reply.end());
    ScriptedReader bed({Step::reply(0x15, 0x00),
                        Step::raw(head).then_send(tail, Millis(5000)),
                        Step::reply(0x6A, 0x00)});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_ERR_LINK);
    ASSERT_TRUE(bed.wait_answered(2));
    ASSERT_TRUE(input_queued(fd));
    EXPECT_EQ(rfLight(0, 0x01), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], 0x6A);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// Once a late reply slips in behind a request, replies stay shifted by one
// for as long as the reader keeps answering each request a little late: the
// late reply to the first request is taken by the second, the second's by
// the third, and the third's own reply then sits queued when the fourth goes
// out. The first request after a quiet moment must get its own reply.
TEST(Timeout, ShiftedRepliesEndAtTheFirstRequestAfterTheLineIsQuiet) {
    ScriptedReader bed(
        {Step::reply(0x15, 0x00), Step::reply(0x1D, 0x01).after(Millis(3800)),
         Step::reply(0x6A, 0x00).after(Millis(300)),
         Step::reply(0x3A, 0x00).after(Millis(300)), Step::reply(0x05, 0x00)});
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_ERR_LINK);
    // Back to back, as an application would send them. Which reply each of
    // these takes depends on the machine's timing.
    (void)rfLight(0, 0x01);
    (void)rfInitType(0, 0x41);
    const bool shifted = cReceBuf[3] != 0x3A;
    ASSERT_TRUE(bed.wait_answered(4));
    if (shifted) {
        ASSERT_TRUE(input_queued(fd)); // the third request's own reply
    }
    EXPECT_EQ(rfAntennaSta(0, 1), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], 0x05);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

} // namespace
} // namespace linktest
