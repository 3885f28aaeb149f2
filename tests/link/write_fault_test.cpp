// write_fault_test.cpp - how the request gets out when the port's write
// misbehaves. A pseudo-terminal never writes short or fails on its own, so
// this program interposes `write` for the port's descriptor only: the
// shared library's call lands here first, and everything else (and the
// port itself once the fault is off) goes straight to the kernel.
#include "bed.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum class WriteFault { none, short_writes, interrupted, zero, io_error };

std::atomic<int> g_port{-1};
std::atomic<WriteFault> g_fault{WriteFault::none};
std::atomic<int> g_calls{0};

ssize_t real_write(int d, const void *buf, std::size_t n) {
    return syscall(SYS_write, d, buf, n);
}

} // namespace

extern "C" ssize_t write(int d, const void *buf, std::size_t n) {
    if (d != g_port.load() || g_fault.load() == WriteFault::none) {
        return real_write(d, buf, n);
    }
    const int call = ++g_calls;
    switch (g_fault.load()) {
    case WriteFault::short_writes:
        return real_write(d, buf, n < 3 ? n : 3);
    case WriteFault::interrupted:
        if (call % 2 == 1) {
            errno = EINTR;
            return -1;
        }
        return real_write(d, buf, n < 5 ? n : 5);
    case WriteFault::zero:
        return 0;
    case WriteFault::io_error:
        errno = EIO;
        return -1;
    case WriteFault::none:
        break;
    }
    return real_write(d, buf, n);
}

namespace linktest {
namespace {

const Bytes kBeepFrame = {0x02, 0x00, 0x00, 0x04, 0x1D, 0x0A, 0x2B, 0x03};

class WriteFaults : public Opened {
  protected:
    void arm(WriteFault fault) {
        g_calls = 0;
        g_port = fd;
        g_fault = fault;
    }
    void TearDown() override {
        g_fault = WriteFault::none;
        g_port = -1;
        Opened::TearDown();
    }
};

// Short and interrupted writes are continued until the whole frame is out.
TEST_F(WriteFaults, ShortAndInterruptedWritesSendItWhole) {
    for (WriteFault fault :
         {WriteFault::short_writes, WriteFault::interrupted}) {
        bed().expect(Step::reply(0x1D, 0x00));
        arm(fault);
        EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
        EXPECT_GT(g_calls.load(), 2); // the frame did go out in pieces
        g_fault = WriteFault::none;
    }
    ASSERT_TRUE(bed().wait_requests(3));
    Bytes twice = kBeepFrame;
    twice.insert(twice.end(), kBeepFrame.begin(), kBeepFrame.end());
    EXPECT_EQ(sent_after_init(), twice);
    EXPECT_TRUE(bed().bad_frames().empty());
}

// A write that takes nothing or fails ends the exchange at once: no wait for
// a reply to a request that never went out, and nothing half-sent.
TEST_F(WriteFaults, FailedWriteEndsTheExchangeAtOnce) {
    for (WriteFault fault : {WriteFault::zero, WriteFault::io_error}) {
        arm(fault);
        const auto before = rece_buf();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_ERR_LINK);
        EXPECT_LT(std::chrono::steady_clock::now() - start,
                  std::chrono::seconds(3));
        EXPECT_EQ(g_calls.load(), 1);
        EXPECT_EQ(rece_buf(), before);
        // The count out is left alone when no frame was judged.
        arm(fault);
        int length = -1;
        EXPECT_EQ(SendReceData(fd, 0, 0x1D, cSendBuf, 8, cReceBuf, &length),
                  CORVEX_ERR_LINK);
        EXPECT_EQ(length, -1);
        g_fault = WriteFault::none;
    }
    // Nothing reached the line: the next request is the first after init.
    bed().expect(Step::reply(0x1D, 0x00));
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    ASSERT_TRUE(bed().wait_requests(2));
    EXPECT_EQ(sent_after_init(), kBeepFrame);
}

} // namespace
} // namespace linktest
