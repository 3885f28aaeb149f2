// alloc_test.cpp - every exported function, on success and on its failure
// paths, with the heap counter armed around the call: the library must not
// touch the heap at all.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "alloc_counter.hpp"
#include "answerer.hpp"
#include "corvex.h"
#include "network_listener.hpp"
#include "rows.hpp"

namespace {

using corvex::bench::Answerer;
using corvex::bench::arm_heap_counter;
using corvex::bench::disarm_heap_counter;
using corvex::bench::HeapCalls;

unsigned char g_out[256];
unsigned char g_len;
unsigned char g_in[256] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// Every command function, from the catalogue tests' table, on the buffers
// above.
const corvex::test::Io kIo{g_in, g_in, g_out, &g_len};

// The counter must see what a shared object allocates, or a zero below
// proves nothing: the C library's own stream code allocates its buffer.
TEST(HeapCounter, SeesAllocationsInsideSharedObjects) {
    arm_heap_counter();
    FILE *f = std::fopen("/dev/null", "r");
    if (f != nullptr) {
        std::fclose(f);
    }
    const HeapCalls seen = disarm_heap_counter();
    ASSERT_NE(f, nullptr);
    EXPECT_GE(seen.allocations, 1u);
    EXPECT_GE(seen.frees, 1u);
}

class NoHeap : public ::testing::Test {
  protected:
    void SetUp() override {
        arm_heap_counter();
        opened_ = rfInitCom(0, reader_.port().c_str(), 19200);
        const HeapCalls seen = disarm_heap_counter();
        ASSERT_EQ(opened_, CORVEX_OK);
        EXPECT_EQ(seen.allocations, 0u) << "rfInitCom";
    }
    void TearDown() override {
        arm_heap_counter();
        const int closed = rfClosePort();
        const HeapCalls seen = disarm_heap_counter();
        EXPECT_EQ(closed, CORVEX_OK);
        EXPECT_EQ(seen.allocations, 0u) << "rfClosePort";
    }

    // Runs `call` with the counter armed and adds what it saw.
    int counted(const std::function<int()> &call, HeapCalls &total) {
        arm_heap_counter();
        const int result = call();
        const HeapCalls seen = disarm_heap_counter();
        total.allocations += seen.allocations;
        total.frees += seen.frees;
        return result;
    }

    Answerer reader_;
    int opened_ = -1;
};

// Each function is answered with 0, 1, 2 ... data bytes until it succeeds,
// so every reply shape is taken on its -5 path and on its success path.
TEST_F(NoHeap, EveryCommandOnEveryReplyLength) {
    for (const corvex::test::Row &row : corvex::test::kRows) {
        HeapCalls total;
        int result = CORVEX_ERR_LINK;
        unsigned answered_with = 0;
        for (; answered_with <= CORVEX_MAX_REPLY_DATA; ++answered_with) {
            reader_.set_data_count(static_cast<unsigned char>(answered_with));
            result = counted([&] { return row.call(kIo); }, total);
            if (result == CORVEX_OK) {
                break;
            }
            ASSERT_EQ(result, CORVEX_ERR_REPLY_LENGTH) << row.name;
        }
        EXPECT_EQ(result, CORVEX_OK) << row.name;
        EXPECT_EQ(total.allocations, 0u) << row.name;
        EXPECT_EQ(total.frees, 0u) << row.name;
        std::printf("%-30s ok with %3u data bytes, %u calls: "
                    "%zu allocations, %zu frees\n",
                    row.name, answered_with, answered_with + 1,
                    total.allocations, total.frees);
    }
}

// The paths that end before or without a reply.
TEST_F(NoHeap, FailuresWithoutAReply) {
    HeapCalls total;
    // Too long for one frame: refused before anything is sent.
    EXPECT_EQ(counted([] { return rfSamCos2(0, 0, g_in, 252, g_out, &g_len); },
                      total),
              CORVEX_ERR_PARAM);
    EXPECT_EQ(counted([] { return rfTypeBCos(0, 0, g_in, 252, g_out, &g_len); },
                      total),
              CORVEX_ERR_PARAM);
    // The reader stays silent: the wait runs out.
    reader_.set_mode(Answerer::Mode::silent);
    EXPECT_EQ(counted([] { return rfM1read(0, 4, g_out, &g_len); }, total),
              CORVEX_ERR_LINK);
    // The device goes away: the write or the wait notices.
    reader_.vanish();
    EXPECT_EQ(counted([] { return rfM1read(0, 4, g_out, &g_len); }, total),
              CORVEX_ERR_LINK);
    EXPECT_EQ(total.allocations, 0u);
    EXPECT_EQ(total.frees, 0u);
}

// A reader opened with corvex_open (opening may allocate; nothing after it
// does): exchanges, its frames, a cancel, an exchange on a vanished device
// and the close.
TEST(NoHeapOnOpenedReader, ExchangesFramesCancelAndClose) {
    Answerer reader;
    const int opened = corvex_open(reader.port().c_str(), 19200);
    ASSERT_GT(opened, 0);
    unsigned char frame[CORVEX_RECE_BUF_SIZE];
    int length = 0;
    unsigned char status = 0;
    arm_heap_counter();
    const int read = rfM1read(opened, 4, g_out, &g_len);
    const int authenticated = rfM1Authentication2(opened, 0x60, 4, g_in);
    const int request = corvex_last_request(opened, frame, &length);
    const int reply = corvex_last_reply(opened, frame, &length);
    const int last_status = corvex_last_status(opened, &status);
    const int cancel = corvex_cancel(opened);
    HeapCalls seen = disarm_heap_counter();
    reader.vanish();
    arm_heap_counter();
    const int vanished = rfM1read(opened, 4, g_out, &g_len);
    const int closed = corvex_close(opened);
    const HeapCalls after = disarm_heap_counter();
    seen.allocations += after.allocations;
    seen.frees += after.frees;
    EXPECT_EQ(read, CORVEX_OK);
    EXPECT_EQ(authenticated, CORVEX_OK);
    EXPECT_EQ(request, CORVEX_OK);
    EXPECT_EQ(reply, CORVEX_OK);
    EXPECT_EQ(last_status, CORVEX_OK);
    EXPECT_EQ(cancel, CORVEX_OK);
    EXPECT_EQ(vanished, CORVEX_ERR_LINK);
    EXPECT_EQ(closed, CORVEX_OK);
    EXPECT_EQ(seen.allocations, 0u);
    EXPECT_EQ(seen.frees, 0u);
}

// A reader on the network by a numeric address: the open (no resolver),
// exchanges with bytes Telnet doubles, a far side that goes away, and the
// close. The listener's thread is not counted.
TEST(NoHeapOnTheNetwork, OpenExchangesFarSideGoneAndClose) {
    using corvex::sim::ListenOptions;
    for (const auto protocol :
         {ListenOptions::Protocol::raw, ListenOptions::Protocol::rfc2217}) {
        Answerer reader;
        ListenOptions options;
        options.protocol = protocol;
        auto listener = std::make_unique<corvex::sim::NetworkListener>(
            reader.port(), options);
        const std::string url = listener->url();
        const unsigned char key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        arm_heap_counter();
        const int opened = corvex_open(url.c_str(), 57600);
        const int read = rfM1read(opened, 4, g_out, &g_len);
        const int authenticated = rfM1Authentication2(opened, 0x60, 4, key);
        HeapCalls seen = disarm_heap_counter();
        listener.reset();
        arm_heap_counter();
        const int gone = rfM1read(opened, 4, g_out, &g_len);
        const int closed = corvex_close(opened);
        const HeapCalls after = disarm_heap_counter();
        seen.allocations += after.allocations;
        seen.frees += after.frees;
        EXPECT_GT(opened, 0) << url;
        EXPECT_EQ(read, CORVEX_OK) << url;
        EXPECT_EQ(authenticated, CORVEX_OK) << url;
        EXPECT_EQ(gone, CORVEX_ERR_LINK) << url;
        EXPECT_EQ(closed, CORVEX_OK) << url;
        EXPECT_EQ(seen.allocations, 0u) << url;
        EXPECT_EQ(seen.frees, 0u) << url;
    }
}

TEST(NoHeapWithoutPort, CommandsAndVersion) {
    HeapCalls total{};
    arm_heap_counter();
    unsigned char version[2];
    const int libver = rfLibver(0, version);
    const int read = rfM1read(0, 4, g_out, &g_len);
    const int missing = rfInitCom(0, "/nonexistent/corvex-port", 19200);
    total = disarm_heap_counter();
    EXPECT_EQ(libver, CORVEX_OK);
    EXPECT_EQ(read, CORVEX_ERR_NO_PORT);
    EXPECT_EQ(missing, CORVEX_ERR_OPEN);
    EXPECT_EQ(total.allocations, 0u);
    EXPECT_EQ(total.frees, 0u);
}

} // namespace
