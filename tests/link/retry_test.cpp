// retry_test.cpp - a caller that retries at once after a failed exchange,
// on a real pseudo-terminal against the scripted reader: whatever the first
// call left on its way (a late reply, a second copy, a reply to another
// request), every call that succeeds must hand back its own reply.
#include "bed.hpp"

#include "wire.hpp"

#include <ostream>
#include <string>
#include <thread>

#include <pthread.h>
#include <signal.h>

namespace linktest {
namespace {

using corvex::sim::encode_reply;

// The three data commands the cases use, each answer telling its request
// apart: the echoed code, and for the block read the block's own bytes.
struct Command {
    std::uint8_t code; // 0x46 rfRequest, 0x47 rfAnticoll, 0x4B rfM1read
    std::uint8_t arg;  // the block of a read
};

int issue(const Command &c, Bytes &data) {
    unsigned char out[CORVEX_MAX_REPLY_DATA];
    unsigned char count = 0;
    int r = CORVEX_ERR_PARAM;
    switch (c.code) {
    case 0x46:
        r = rfRequest(0, 0x52, out);
        count = 2;
        break;
    case 0x47:
        r = rfAnticoll(0, 0x93, out, &count);
        break;
    case 0x4B:
        r = rfM1read(0, c.arg, out, &count);
        break;
    }
    if (r == CORVEX_OK) {
        data.assign(out, out + count);
    }
    return r;
}

Bytes payload_of(const Command &c) {
    return c.code == 0x4B   ? Bytes{c.arg}
           : c.code == 0x46 ? Bytes{0x52}
                            : Bytes{0x04};
}

Bytes block(std::uint8_t n) {
    Bytes b(16);
    for (std::size_t i = 0; i < b.size(); ++i) {
        b[i] = static_cast<std::uint8_t>(n * 16 + i);
    }
    return b;
}

// How long the reader takes over the retry: long enough for a late reply
// to arrive first, as it does when the card's answer takes a moment.
const Millis kCardTime(50);
// The library's wait for a reply (3 s 500 us), to the millisecond.
const Millis kWait(3000);

const Bytes kAtqa = {0x04, 0x00};
const Bytes kOtherAtqa = {0x44, 0x00};
const Bytes kUid = {0xA1, 0xB2, 0xC3, 0xD4};

// How the first call ends. A signal ends the wait with -7 at once, whether
// its handler asks for SA_RESTART or not: a caller may use one to cancel.
enum class Ending {
    reply,          // the first call is answered
    signal,         // a signal 50 ms into its wait, handler without SA_RESTART
    signal_restart, // the same with SA_RESTART
    time_out,       // no reply within the wait
};

struct RetryCase {
    const char *name;
    Command first;
    Step first_step;
    Ending ending = Ending::reply;
    Bytes late = {}; // sent 20 ms after the signal ends the first call
    int first_result = CORVEX_ERR_LINK;
    Bytes first_data = {};     // the first call's own data when it succeeds
    bool await_queued = false; // the retry waits until input is queued
    Command retry;
    Step retry_step;
    Bytes retry_data;
};

void PrintTo(const RetryCase &c, std::ostream *os) {
    *os << c.name;
}

// What this protocol cannot tell apart, and so no case below asks for: a
// reply carries its command code and nothing that names the request it
// answers. A second copy of a reply that the reader sends after the next
// request of the same code went out, and a late reply that arrives more
// than the settling window (100 ms after the failure, then 20 ms of quiet)
// after its exchange failed, while a request of the same code waits, are
// taken as that request's reply. The header says so next to the window.
std::vector<RetryCase> retry_cases() {
    return {
        // The reader's late ATQA lands while the retry lets the line settle;
        // the retry is another command and would also skip it by its code.
        {.name = "signalThenAnotherCommand",
         .first = {0x46, 0},
         .first_step = Step::silence(),
         .ending = Ending::signal,
         .late = encode_reply(0x46, {0x00, kAtqa}),
         .retry = {0x47, 0},
         .retry_step = Step::reply(0x47, 0x00, kUid).after(kCardTime),
         .retry_data = kUid},
        // The same command again: only the settling tells the late reply
        // from the retry's own.
        {.name = "signalThenTheSameCommand",
         .first = {0x46, 0},
         .first_step = Step::silence(),
         .ending = Ending::signal_restart,
         .late = encode_reply(0x46, {0x00, kAtqa}),
         .retry = {0x46, 0},
         .retry_step = Step::reply(0x46, 0x00, kOtherAtqa).after(kCardTime),
         .retry_data = kOtherAtqa},
        // Block 4's reply comes 30 ms after its exchange gave up; the retry
        // reads block 8 and must not get block 4's bytes.
        {.name = "timeOutThenTheSameCommandLateReply30msAfter",
         .first = {0x4B, 4},
         .first_step = Step::silence().then_send(
             encode_reply(0x4B, {0x00, block(4)}), kWait + Millis(30)),
         .ending = Ending::time_out,
         .retry = {0x4B, 8},
         .retry_step = Step::reply(0x4B, 0x00, block(8)).after(kCardTime),
         .retry_data = block(8)},
        // The interrupted request's reply arrives during the retry's wait,
        // ahead of the retry's own: skipped for its code.
        {.name = "replyOfAnotherCodeBeforeTheRightOne",
         .first = {0x46, 0},
         .first_step = Step::silence(),
         .ending = Ending::signal,
         .retry = {0x47, 0},
         .retry_step =
             Step::raw(encode_reply(0x46, {0x00, kAtqa}))
                 .then_send(encode_reply(0x47, {0x00, kUid}), kCardTime),
         .retry_data = kUid},
        // A second copy of block 4's reply sits in the input queue when the
        // read of block 8 goes out.
        {.name = "duplicateAlreadyQueued",
         .first = {0x4B, 4},
         .first_step = Step::reply(0x4B, 0x00, block(4)).late_copy(Millis(20)),
         .first_result = CORVEX_OK,
         .first_data = block(4),
         .await_queued = true,
         .retry = {0x4B, 8},
         .retry_step = Step::reply(0x4B, 0x00, block(8)),
         .retry_data = block(8)},
        // A reply so late that it is queued before the retry goes out, long
        // after the settling window: the queue is discarded all the same.
        {.name = "timeOutThenTheLateReplyQueuedBeforeTheSameCommand",
         .first = {0x4B, 4},
         .first_step = Step::silence().then_send(
             encode_reply(0x4B, {0x00, block(4)}), kWait + Millis(2000)),
         .ending = Ending::time_out,
         .await_queued = true,
         .retry = {0x4B, 8},
         .retry_step = Step::reply(0x4B, 0x00, block(8)),
         .retry_data = block(8)},
    };
}

void on_signal(int) {}

// Installs the handler for SIGUSR1 for the lifetime of the object.
class Handler {
  public:
    explicit Handler(int flags) {
        struct sigaction action {};
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = flags;
        sigaction(SIGUSR1, &action, &previous_);
    }
    ~Handler() { sigaction(SIGUSR1, &previous_, nullptr); }
    Handler(const Handler &) = delete;
    Handler &operator=(const Handler &) = delete;

  private:
    struct sigaction previous_ {};
};

class Retry : public Opened, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retry, EverySuccessfulCallGetsItsOwnReply) {
    const RetryCase &c = GetParam();
    bed().expect(c.first_step.expecting(c.first.code, payload_of(c.first)));
    bed().expect(c.retry_step.expecting(c.retry.code, payload_of(c.retry)));
    const bool signalled =
        c.ending == Ending::signal || c.ending == Ending::signal_restart;
    const Handler handler(c.ending == Ending::signal_restart ? SA_RESTART : 0);
    const pthread_t caller = pthread_self();
    std::thread interrupter;
    if (signalled) {
        interrupter = std::thread([this, caller, &c] {
            // The request is on the line, so the caller is in its wait.
            if (!bed().wait_requests(2)) {
                return;
            }
            std::this_thread::sleep_for(Millis(50));
            pthread_kill(caller, SIGUSR1);
            if (!c.late.empty()) {
                std::this_thread::sleep_for(Millis(20));
                bed().send(c.late);
            }
        });
    }

    Bytes first;
    EXPECT_EQ(issue(c.first, first), c.first_result);
    if (c.first_result == CORVEX_OK) {
        EXPECT_EQ(cReceBuf[3], c.first.code);
        EXPECT_EQ(first, c.first_data);
    }
    if (c.await_queued) {
        ASSERT_TRUE(bed().wait_answered(2));
        ASSERT_TRUE(input_queued(fd));
    }
    // At once, as a caller retries.
    Bytes retried;
    EXPECT_EQ(issue(c.retry, retried), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], c.retry.code) << "another request's reply taken";
    // The whole decoded reply of status 0, as cReceBuf holds it.
    corvex::sim::RawReply own;
    own.code = c.retry.code;
    own.data = c.retry_data;
    EXPECT_EQ(decoded(static_cast<int>(c.retry_data.size()) + 6),
              corvex::sim::reply_body(own));
    EXPECT_EQ(retried, c.retry_data);

    if (interrupter.joinable()) {
        interrupter.join();
    }
    ASSERT_TRUE(bed().wait_requests(3));
    EXPECT_EQ(bed().requests().size(), 3u);
    EXPECT_TRUE(bed().mismatches().empty())
        << ::testing::PrintToString(bed().mismatches());
    EXPECT_TRUE(bed().bad_frames().empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, Retry, ::testing::ValuesIn(retry_cases()),
                         [](const auto &tp) {
                             return std::string(tp.param.name);
                         });

} // namespace
} // namespace linktest
