// reasons_test.cpp - corvex_last_error: every reason the library gives,
// from the call that produces it, against the raw peer; each thread's own
// for each reader. CORVEX_REASON_WAIT_FAILED is left out: the wait fails
// only where the kernel refuses ppoll itself, which a test cannot arrange.
#include "raw_peer.hpp"

#include "corvex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace linktest {
namespace {

using Millis = std::chrono::milliseconds;

// What the peer sends back for a block read, the line-speed request
// answered with status 0.
using Answer = std::function<Bytes(const PeerRequest &)>;

int read_block_4(int icdev) {
    unsigned char out[CORVEX_MAX_REPLY_DATA];
    unsigned char n = 0;
    return rfM1read(icdev, 4, out, &n);
}

const Bytes kBlock(16, 0x5A);

struct ReasonCase {
    const char *name;
    // Makes the call on the peer (the default port open on it) and returns
    // its result; corvex_last_error(0) is read after it on this thread.
    std::function<int(RawPeer &)> call;
    int result;
    int reason;
};

void PrintTo(const ReasonCase &c, std::ostream *os) {
    *os << c.name;
}

Answer always(Bytes line) {
    return [line](const PeerRequest &) { return line; };
}

// The block read, with the peer answering as `answer` says.
std::function<int(RawPeer &)> read_answered(Answer answer) {
    return [answer](RawPeer &peer) {
        peer.respond_after_line_speed(answer);
        return read_block_4(0);
    };
}

// The block read, while `meanwhile` runs once the request is out and the
// caller sits in its wait.
std::function<int(RawPeer &)>
read_while(std::function<void(RawPeer &, pthread_t)> meanwhile) {
    return [meanwhile](RawPeer &peer) {
        peer.respond_after_line_speed(always({}));
        std::atomic<pid_t> caller_tid{gettid()};
        const pthread_t caller = pthread_self();
        std::thread other([&] {
            if (peer.request(1) && RawPeer::waits(caller_tid.load())) {
                meanwhile(peer, caller);
            }
        });
        const int result = read_block_4(0);
        other.join();
        return result;
    };
}

void on_signal(int) {}

std::vector<ReasonCase> reason_cases() {
    return {
        {"none", read_answered(always(reply_line(0x4B, 0x00, kBlock))),
         CORVEX_OK, CORVEX_REASON_NONE},
        {"badArgumentPayloadTooLong",
         [](RawPeer &) {
             const Bytes apdu(253, 0x41);
             unsigned char out[CORVEX_MAX_REPLY_DATA];
             unsigned char n = 0;
             return rfCosCommand(0, apdu.data(), 253, out, &n);
         },
         CORVEX_ERR_PARAM, CORVEX_REASON_BAD_ARGUMENT},
        {"badArgumentNoPortName",
         [](RawPeer &) { return rfInitCom(0, nullptr, 19200); },
         CORVEX_ERR_PARAM, CORVEX_REASON_BAD_ARGUMENT},
        {"badArgumentToSendReceData",
         [](RawPeer &) {
             int length = 0;
             return SendReceData(fd, 0, 0x1D, nullptr, 8, cReceBuf, &length);
         },
         CORVEX_ERR_PARAM, CORVEX_REASON_BAD_ARGUMENT},
        {"noPort",
         [](RawPeer &) {
             rfClosePort();
             return read_block_4(0);
         },
         CORVEX_ERR_NO_PORT, CORVEX_REASON_NO_PORT},
        {"replyLength",
         read_answered(always(reply_line(0x4B, 0x00, {1, 2, 3}))),
         CORVEX_ERR_REPLY_LENGTH, CORVEX_REASON_REPLY_LENGTH},
        {"status", read_answered(always(reply_line(0x4B, 0x01, {}))),
         CORVEX_ERR_STATUS, CORVEX_REASON_STATUS},
        {"timedOut", read_answered(always({})), CORVEX_ERR_LINK,
         CORVEX_REASON_TIMED_OUT},
        {"otherReply",
         read_answered(always(reply_line(0x46, 0x00, {0x04, 0x00}))),
         CORVEX_ERR_LINK, CORVEX_REASON_OTHER_REPLY},
        {"cancelled",
         read_while([](RawPeer &, pthread_t) { corvex_cancel(0); }),
         CORVEX_ERR_LINK, CORVEX_REASON_CANCELLED},
        {"interrupted",
         [](RawPeer &peer) {
             struct sigaction action {};
             struct sigaction before {};
             action.sa_handler = on_signal;
             sigemptyset(&action.sa_mask);
             sigaction(SIGUSR1, &action, &before);
             const int result = read_while([](RawPeer &, pthread_t caller) {
                 pthread_kill(caller, SIGUSR1);
             })(peer);
             sigaction(SIGUSR1, &before, nullptr);
             return result;
         },
         CORVEX_ERR_LINK, CORVEX_REASON_INTERRUPTED},
        {"deviceGone",
         read_while([](RawPeer &peer, pthread_t) { peer.hang_up(); }),
         CORVEX_ERR_LINK, CORVEX_REASON_DEVICE_GONE},
        // Gone before the request: the write meets the hang-up.
        {"goneBeforeTheWrite",
         [](RawPeer &peer) {
             peer.hang_up();
             return read_block_4(0);
         },
         CORVEX_ERR_LINK, CORVEX_REASON_DEVICE_GONE},
        {"badFrame", read_answered(always(reply_line(0x4B, 0x00, kBlock, 1))),
         CORVEX_ERR_LINK, CORVEX_REASON_BAD_FRAME},
        // After a failure the line never falls quiet: a frame that opens
        // and keeps getting a byte every 100 ms. Nothing is sent.
        {"unsettled",
         [](RawPeer &peer) {
             peer.respond_after_line_speed(
                 always(reply_line(0x4B, 0x00, kBlock, 1)));
             EXPECT_EQ(read_block_4(0), CORVEX_ERR_LINK);
             const auto start = PeerClock::now();
             peer.send({0x02, 0x00});
             for (int i = 1; i < 110; ++i) {
                 peer.send_at(start + Millis(100 * i), {0x41});
             }
             const std::size_t before = peer.requests();
             const int result = read_block_4(0);
             EXPECT_EQ(peer.requests(), before) << "a request went out";
             return result;
         },
         CORVEX_ERR_LINK, CORVEX_REASON_UNSETTLED},
        {"openFailed",
         [](RawPeer &) {
             return rfInitCom(0, "/nonexistent/corvex-port", 19200);
         },
         CORVEX_ERR_OPEN, CORVEX_REASON_OPEN_FAILED},
        // rfInitCom's -8 keeps the reason of its line-speed command.
        {"lineSpeedRefused",
         [](RawPeer &peer) {
             rfClosePort();
             peer.respond(always(reply_line(0x15, 0x01, {})));
             return rfInitCom(0, peer.port().c_str(), 19200);
         },
         CORVEX_ERR_OPEN, CORVEX_REASON_STATUS},
    };
}

class Reasons : public ::testing::TestWithParam<ReasonCase> {
  protected:
    void SetUp() override {
        rfClosePort();
        peer_.respond_after_line_speed(always({}));
        ASSERT_EQ(rfInitCom(0, peer_.port().c_str(), 19200), CORVEX_OK);
    }
    void TearDown() override { rfClosePort(); }

    RawPeer peer_;
};

TEST_P(Reasons, EachFromItsCall) {
    const ReasonCase &c = GetParam();
    EXPECT_EQ(corvex_last_error(0), CORVEX_REASON_NONE);
    EXPECT_EQ(c.call(peer_), c.result);
    EXPECT_EQ(corvex_last_error(0), c.reason);
    // The calls that only look at a reader leave it as it was.
    unsigned char status = 0;
    EXPECT_EQ(corvex_last_status(0, &status), CORVEX_OK);
    EXPECT_EQ(corvex_last_error(0), c.reason);
}

INSTANTIATE_TEST_SUITE_P(Calls, Reasons, ::testing::ValuesIn(reason_cases()),
                         [](const auto &tp) {
                             return std::string(tp.param.name);
                         });

// Each thread has its own reason for each reader: another thread's call,
// or a call on another reader, changes nothing of it; a closed number
// keeps its last call's reason until a call finds it closed.
TEST(ReasonsPerThreadAndReader, AreKeptApart) {
    RawPeer first;
    RawPeer second;
    first.respond_after_line_speed(always(reply_line(0x4B, 0x01, {})));
    second.respond_after_line_speed(always(reply_line(0x4B, 0x00, kBlock)));
    const int a = corvex_open(first.port().c_str(), 19200);
    const int b = corvex_open(second.port().c_str(), 19200);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_EQ(read_block_4(a), CORVEX_ERR_STATUS);
    EXPECT_EQ(read_block_4(b), CORVEX_OK);
    EXPECT_EQ(corvex_last_error(a), CORVEX_REASON_STATUS);
    EXPECT_EQ(corvex_last_error(b), CORVEX_REASON_NONE);
    std::thread other([&] {
        EXPECT_EQ(corvex_last_error(a), CORVEX_REASON_NONE);
        EXPECT_EQ(read_block_4(b), CORVEX_OK);
        first.respond_after_line_speed(always(reply_line(0x4B, 0x00, kBlock)));
        EXPECT_EQ(read_block_4(a), CORVEX_OK);
        EXPECT_EQ(corvex_last_error(a), CORVEX_REASON_NONE);
    });
    other.join();
    EXPECT_EQ(corvex_last_error(a), CORVEX_REASON_STATUS);
    EXPECT_EQ(corvex_close(a), CORVEX_OK);
    EXPECT_EQ(corvex_last_error(a), CORVEX_REASON_STATUS);
    EXPECT_EQ(read_block_4(a), CORVEX_ERR_NO_PORT);
    EXPECT_EQ(corvex_last_error(a), CORVEX_REASON_NO_PORT);
    EXPECT_EQ(corvex_last_error(b), CORVEX_REASON_NONE);
    EXPECT_EQ(corvex_close(b), CORVEX_OK);
}

} // namespace
} // namespace linktest
