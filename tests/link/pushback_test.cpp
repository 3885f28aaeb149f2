// pushback_test.cpp - a port that pushes back: the host's output queue is
// full when the request goes out, and the reader drains it slowly. The
// library must wait for room and put the whole frame on the line, intact.
#include "bed.hpp"

#include <cerrno>

#include <unistd.h>

namespace linktest {
namespace {

TEST(Pushback, WholeFrameGetsOutWhileThePortPushesBack) {
    LineOptions slow;
    slow.read_stall = Millis(1500); // the queue fills meanwhile
    slow.read_chunk = 512;
    slow.read_gap = Millis(1);
    ScriptedReader bed({Step::reply(0x54, 0x00, {0x90, 0x00})}, slow);
    const int port = openCom(bed.port().c_str(), 19200, 8, 1, 'N');
    ASSERT_GT(port, 0);

    // Fill the line with bytes the reader takes as noise until the kernel
    // refuses more, and keeps refusing once it has moved what it took into
    // the reader's queue: the request below starts on a full line.
    const Bytes filler(4096, 0x00);
    std::size_t queued = 0;
    for (bool took = true; took;) {
        took = false;
        for (;;) {
            const ssize_t n = write(port, filler.data(), filler.size());
            if (n < 0) {
                ASSERT_EQ(errno, EAGAIN);
                break;
            }
            queued += static_cast<std::size_t>(n);
            took = true;
        }
        usleep(50 * 1000);
    }
    ASSERT_FALSE(bed.wait_requests(1, Millis(0))) << "reader read too early";

    // A long request: 145 bytes that all need an escape, 297 on the line.
    const Bytes payload(145, 0x10);
    const int n = SendDataGroup(0, 0x54, payload.data(), 145);
    ASSERT_EQ(n, 297);
    const Bytes frame(cSendBuf, cSendBuf + n);
    int length = -1;
    EXPECT_EQ(SendReceData(port, 0, 0x54, cSendBuf, n, cReceBuf, &length),
              CORVEX_OK);
    EXPECT_EQ(length, 8);
    EXPECT_EQ(cReceBuf[5], 0x90);

    ASSERT_TRUE(bed.wait_requests(1));
    ASSERT_EQ(bed.requests().size(), 1u);
    EXPECT_EQ(bed.requests()[0].code, 0x54);
    EXPECT_EQ(bed.requests()[0].payload, payload);
    EXPECT_TRUE(bed.bad_frames().empty());
    const Bytes got = bed.received();
    ASSERT_EQ(got.size(), queued + frame.size());
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(),
                           got.end() - static_cast<long>(frame.size())));
    EXPECT_EQ(closePort(port), 0);
}

} // namespace
} // namespace linktest
