// retry_test.cpp - a caller that retries at once after a failed exchange,
// on a real pseudo-terminal against the scripted reader: whatever the first
// call left on its way (a late reply, a second copy, a reply to another
// request), every call that succeeds must hand back its own reply. Then the
// same promise on the paths a program takes between calls, against a peer
// written from the frame rules alone (raw_peer.hpp): closing and opening
// the device again, a late reply split around the settling, a descriptor
// number reused, fork, stop and continue, a signal just before the wait,
// the largest requests and activation answers of the wrong length.
#include "bed.hpp"
#include "raw_peer.hpp"

#include "wire.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
        {.name = "timeOutLateReply30ms",
         .first = {0x4B, 4},
         .first_step = Step::silence().then_send(
             encode_reply(0x4B, {0x00, block(4)}), kWait + Millis(30)),
         .ending = Ending::time_out,
         .retry = {0x4B, 8},
         .retry_step = Step::reply(0x4B, 0x00, block(8)).after(kCardTime),
         .retry_data = block(8)},
        // The interrupted request's reply arrives during the retry's wait,
        // ahead of the retry's own: skipped for its code.
        {.name = "otherCodeBeforeItsOwn",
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
        {.name = "timeOutLateReplyQueued",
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

TEST_P(Retry, EachCallGetsItsOwnReply) {
    const RetryCase &c = GetParam();
    bed().expect(c.first_step.expecting(c.first.code, payload_of(c.first)));
    bed().expect(c.retry_step.expecting(c.retry.code, payload_of(c.retry)));
    const bool signalled =
        c.ending == Ending::signal || c.ending == Ending::signal_restart;
    const Handler handler(c.ending == Ending::signal_restart ? SA_RESTART : 0);
    const pthread_t caller = pthread_self();
    const pid_t caller_id = gettid();
    std::atomic<bool> first_done{false};
    std::thread interrupter;
    if (signalled) {
        interrupter = std::thread([this, caller, caller_id, &c, &first_done] {
            // The request is on the line and the caller blocked in its wait
            // for the reply: a signal before that would only run its handler.
            if (!bed().wait_requests(2) || !RawPeer::waits(caller_id)) {
                return;
            }
            pthread_kill(caller, SIGUSR1);
            if (c.late.empty()) {
                return;
            }
            // The reader's late reply, once the interrupted call is over:
            // it lands while the retry lets the line settle.
            const auto give_up =
                std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!first_done.load() &&
                   std::chrono::steady_clock::now() < give_up) {
                std::this_thread::sleep_for(Millis(1));
            }
            bed().send(c.late);
        });
    }

    Bytes first;
    EXPECT_EQ(issue(c.first, first), c.first_result);
    first_done.store(true);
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

// --- In step on every path, against the raw peer ------------------------

using Clock = std::chrono::steady_clock;

// Answers the line-speed request, a block read with the block's own bytes,
// and anything else with status 0 and no data.
Bytes answer_reads(const PeerRequest &r) {
    if (r.code == 0x4B && r.payload.size() == 1) {
        return reply_line(0x4B, 0x00, block(r.payload[0]));
    }
    return reply_line(r.code, 0x00, {});
}

// Opens the peer as the default port (rfInitCom) or as a reader of its own
// (corvex_open); the number to address it by.
int open_on(const RawPeer &peer, bool opened) {
    if (opened) {
        return corvex_open(peer.port().c_str(), 19200);
    }
    return rfInitCom(0, peer.port().c_str(), 19200) == CORVEX_OK ? 0 : -1;
}

void close_reader(int icdev) {
    if (icdev > 0) {
        EXPECT_EQ(corvex_close(icdev), CORVEX_OK);
    } else {
        EXPECT_EQ(rfClosePort(), CORVEX_OK);
    }
}

struct Read {
    int result = CORVEX_ERR_PARAM;
    Bytes data;
    int reason = -1;
};

Read read_block(int icdev, std::uint8_t b) {
    unsigned char out[CORVEX_MAX_REPLY_DATA];
    unsigned char n = 0;
    Read r;
    r.result = rfM1read(icdev, b, out, &n);
    if (r.result == CORVEX_OK) {
        r.data.assign(out, out + n);
    }
    r.reason = corvex_last_error(icdev);
    return r;
}

// Block 4's reply comes with a spoiled checksum, so its read fails at once
// (the reader sends it again, whole, 50 ms after); the device is closed
// and opened again, the first time and the second as a reader of its own
// or not; the read of block 8, which the card answers 100 ms after its
// request, must get block 8.
void reopen_then_read(bool opened_first, bool opened_again) {
    RawPeer peer;
    peer.respond_after_line_speed([&peer](const PeerRequest &r) -> Bytes {
        if (r.payload == Bytes{4}) {
            return reply_line(0x4B, 0x00, block(4), 1);
        }
        if (r.code == 0x4B) {
            peer.send_at(r.at + Millis(100), answer_reads(r));
            return {};
        }
        return answer_reads(r);
    });
    int icdev = open_on(peer, opened_first);
    ASSERT_GE(icdev, 0);
    const Read failed = read_block(icdev, 4);
    EXPECT_EQ(failed.result, CORVEX_ERR_LINK);
    EXPECT_EQ(failed.reason, CORVEX_REASON_BAD_FRAME);
    peer.send_at(Clock::now() + Millis(50), reply_line(0x4B, 0x00, block(4)));
    close_reader(icdev);
    icdev = open_on(peer, opened_again);
    ASSERT_GE(icdev, 0);
    const Read next = read_block(icdev, 8);
    EXPECT_EQ(next.result, CORVEX_OK);
    EXPECT_EQ(next.data, block(8)) << "block 4's late reply taken";
    EXPECT_EQ(next.reason, CORVEX_REASON_NONE);
    close_reader(icdev);
}

// A late block-read reply whose card data holds what looks like a whole
// rfCosCommand reply once its escape is forgotten: 10 02 00 00 0C 54 00
// "FAKE-DATA" and the frame's own sum. It arrives in two parts, the first
// ending with that escape `at` after the failure, the rest 50 ms later;
// the peer answers rfCosCommand 80 ms after its request, and never in the
// middle of the late frame (one line sends one frame at a time). Whenever
// the settling ends, rfCosCommand must get its own reply.
void split_late_reply(Millis at) {
    const Bytes fake = {'F', 'A', 'K', 'E', '-', 'D', 'A', 'T', 'A'};
    Bytes card_data = {0xA0, 0x02, 0x00, 0x00, 0x0C, 0x54, 0x00};
    card_data.insert(card_data.end(), fake.begin(), fake.end());
    const Bytes late = reply_line(0x4B, 0x00, card_data);
    // 02 00 00 13 4B 00 A0 10 | 02 00 00 0C 54 00 FAKE-DATA sum 03
    const auto cut = late.begin() + 8;
    ASSERT_EQ(late[7], 0x10);
    ASSERT_EQ(late[8], 0x02);
    const Bytes own = {'R', 'E', 'A', 'L', 0x90, 0x00};
    RawPeer peer;
    std::atomic<Clock::rep> late_done{0}; // when the late frame is all out
    peer.respond_after_line_speed([&](const PeerRequest &r) -> Bytes {
        if (r.code == 0x4B) {
            return reply_line(0x4B, 0x00, block(4), 1);
        }
        const Clock::time_point after_late{Clock::duration(late_done.load())};
        peer.send_at(std::max(r.at + Millis(80), after_late + Millis(5)),
                     reply_line(0x54, 0x00, own));
        return {};
    });
    ASSERT_EQ(open_on(peer, false), 0);
    EXPECT_EQ(read_block(0, 4).result, CORVEX_ERR_LINK);
    const auto failed = Clock::now();
    late_done.store((failed + at + Millis(50)).time_since_epoch().count());
    peer.send_at(failed + at, Bytes(late.begin(), cut));
    peer.send_at(failed + at + Millis(50), Bytes(cut, late.end()));
    const unsigned char apdu[] = {0x00, 0x84, 0x00, 0x00, 0x08};
    unsigned char out[CORVEX_MAX_REPLY_DATA];
    unsigned char n = 0;
    EXPECT_EQ(rfCosCommand(0, apdu, sizeof apdu, out, &n), CORVEX_OK)
        << "reason " << corvex_last_error(0);
    EXPECT_EQ(Bytes(out, out + n), own) << "a frame forged inside card data";
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// The application closes the library's port and gets its number again for
// a port of its own: SendReceData on that number is an exchange with the
// application's port, and the library does not close it.
void descriptor_reused() {
    RawPeer library_port;
    RawPeer application_port;
    library_port.respond_after_line_speed(answer_reads);
    application_port.respond(
        [](const PeerRequest &r) { return reply_line(r.code, 0x00, {0x77}); });
    ASSERT_EQ(open_on(library_port, false), 0);
    const int number = fd;
    ASSERT_EQ(close(number), 0);
    const int mine = openCom(application_port.port().c_str(), 19200, 8, 1, 'N');
    ASSERT_EQ(mine, number);
    const unsigned char beep = 0x0A;
    ASSERT_EQ(SendDataGroup(0, 0x1D, &beep, 1), 8);
    unsigned char reply[CORVEX_RECE_BUF_SIZE];
    int length = 0;
    EXPECT_EQ(SendReceData(mine, 0, 0x1D, cSendBuf, 8, reply, &length),
              CORVEX_OK);
    EXPECT_EQ(Bytes(reply, reply + length),
              (Bytes{0x00, 0x00, 0x04, 0x1D, 0x00, 0x77, 0x98}));
    EXPECT_EQ(rfClosePort(), CORVEX_CLOSE_FAILED);
    EXPECT_NE(fcntl(mine, F_GETFD), -1) << "the application's port closed";
    EXPECT_EQ(closePort(mine), 0);
}

void on_signal_in_child(int) {}

// A child reads block 4 and is stopped while it waits; the reply comes
// while it is stopped; it is continued. With `handled` a signal handler is
// installed for `signal`: only a handler for SIGCONT may end the wait.
void stop_and_continue(bool handled, int signal) {
    RawPeer peer;
    peer.respond_after_line_speed([](const PeerRequest &) { return Bytes{}; });
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    const std::string port = peer.port();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (handled) {
            struct sigaction action {};
            action.sa_handler = on_signal_in_child;
            sigemptyset(&action.sa_mask);
            sigaction(signal, &action, nullptr);
        }
        int got[2] = {CORVEX_ERR_PARAM, -1};
        if (rfInitCom(0, port.c_str(), 19200) == CORVEX_OK) {
            const Read r = read_block(0, 4);
            got[0] = r.result == CORVEX_OK && r.data != block(4)
                         ? CORVEX_ERR_PARAM
                         : r.result;
            got[1] = r.reason;
        }
        (void)!write(report[1], got, sizeof got);
        _exit(0);
    }
    close(report[1]);
    ASSERT_TRUE(peer.request(1)); // the block read is out
    EXPECT_TRUE(RawPeer::waits(child));
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    peer.send(reply_line(0x4B, 0x00, block(4)));
    ASSERT_EQ(kill(child, SIGCONT), 0);
    int got[2] = {0, 0};
    EXPECT_EQ(read(report[0], got, sizeof got),
              static_cast<ssize_t>(sizeof got));
    close(report[0]);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const bool ends = handled && signal == SIGCONT;
    EXPECT_EQ(got[0], ends ? CORVEX_ERR_LINK : CORVEX_OK);
    EXPECT_EQ(got[1], ends ? CORVEX_REASON_INTERRUPTED : CORVEX_REASON_NONE);
}

int g_signal_pipe = -1;

void write_signal_pipe(int) {
    const char one = 1;
    (void)!write(g_signal_pipe, &one, 1);
}

// A handler that runs after the call's last look and before its wait (here
// raised just before the call) is seen by the wait when it writes to the
// watched descriptor: the call ends at once, although the reader stays
// silent and would keep it waiting 3 s.
void signal_just_before_the_wait() {
    RawPeer peer;
    peer.respond_after_line_speed([](const PeerRequest &r) {
        return r.payload == Bytes{4} ? Bytes{} : answer_reads(r);
    });
    ASSERT_EQ(open_on(peer, false), 0);
    int wakeup[2];
    ASSERT_EQ(pipe2(wakeup, O_CLOEXEC | O_NONBLOCK), 0);
    g_signal_pipe = wakeup[1];
    struct sigaction action {};
    struct sigaction before {};
    action.sa_handler = write_signal_pipe;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR2, &action, &before);
    ASSERT_EQ(corvex_watch_fd(0, wakeup[0]), CORVEX_OK);
    raise(SIGUSR2);
    const Read interrupted = read_block(0, 4);
    EXPECT_EQ(interrupted.result, CORVEX_ERR_LINK);
    EXPECT_EQ(interrupted.reason, CORVEX_REASON_INTERRUPTED);
    // Emptied, the pipe ends nothing: the reader is used as before.
    char drained[8];
    EXPECT_EQ(read(wakeup[0], drained, sizeof drained), 1);
    const Read next = read_block(0, 8);
    EXPECT_EQ(next.result, CORVEX_OK);
    EXPECT_EQ(next.data, block(8));
    EXPECT_EQ(corvex_watch_fd(0, -1), CORVEX_OK);
    sigaction(SIGUSR2, &before, nullptr);
    close(wakeup[0]);
    close(wakeup[1]);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// Every payload one frame can describe goes out, whatever its bytes: the
// peer decodes exactly the caller's 252 bytes.
void largest_payload_of(std::uint8_t byte) {
    RawPeer peer;
    peer.respond_after_line_speed([](const PeerRequest &r) {
        return reply_line(r.code, 0x00, {0x90, 0x00});
    });
    ASSERT_EQ(open_on(peer, false), 0);
    const Bytes apdu(CORVEX_MAX_PAYLOAD, byte);
    unsigned char out[CORVEX_MAX_REPLY_DATA];
    unsigned char n = 0;
    EXPECT_EQ(rfCosCommand(0, apdu.data(), CORVEX_MAX_PAYLOAD, out, &n),
              CORVEX_OK);
    EXPECT_EQ(Bytes(out, out + n), (Bytes{0x90, 0x00}));
    const auto request = peer.request(1);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->code, 0x54);
    EXPECT_EQ(request->payload, apdu);
    EXPECT_EQ(peer.bad_requests(), 0u);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// An ATQA is two bytes and a SAK one: an answer of any other length is -5
// and writes nothing, neither into the caller's buffer nor past it.
void activation_answers_of_the_wrong_length() {
    RawPeer peer;
    std::atomic<std::size_t> count{0};
    peer.respond_after_line_speed([&](const PeerRequest &r) {
        return reply_line(r.code, 0x00, Bytes(count.load(), 0x44));
    });
    ASSERT_EQ(open_on(peer, false), 0);
    struct Guarded {
        unsigned char answer[2];
        unsigned char canary[CORVEX_MAX_REPLY_DATA];
    };
    const unsigned char uid[] = {0x01, 0x02, 0x03, 0x04};
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
          std::size_t{40}, std::size_t{CORVEX_MAX_REPLY_DATA}}) {
        SCOPED_TRACE(n);
        count.store(n);
        Guarded atqa{};
        Guarded sak{};
        std::memset(&atqa, 0xA5, sizeof atqa);
        std::memset(&sak, 0xA5, sizeof sak);
        const int requested = rfRequest(0, 0x52, atqa.answer);
        const int selected = rfSelect(0, uid, sizeof uid, sak.answer);
        EXPECT_EQ(requested, n == 2 ? CORVEX_OK : CORVEX_ERR_REPLY_LENGTH);
        EXPECT_EQ(selected, n == 1 ? CORVEX_OK : CORVEX_ERR_REPLY_LENGTH);
        const unsigned char written = 0x44;
        const unsigned char kept = 0xA5;
        EXPECT_EQ(atqa.answer[0], n == 2 ? written : kept);
        EXPECT_EQ(atqa.answer[1], n == 2 ? written : kept);
        EXPECT_EQ(sak.answer[0], n == 1 ? written : kept);
        EXPECT_EQ(sak.answer[1], kept);
        for (const unsigned char c : atqa.canary) {
            ASSERT_EQ(c, kept) << "written past the ATQA";
        }
        for (const unsigned char c : sak.canary) {
            ASSERT_EQ(c, kept) << "written past the SAK";
        }
    }
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

struct InStepCase {
    std::string name;
    std::function<void()> run;
};

void PrintTo(const InStepCase &c, std::ostream *os) {
    *os << c.name;
}

std::vector<InStepCase> in_step_cases() {
    std::vector<InStepCase> cases = {
        {"reopenWithInitCom", [] { reopen_then_read(false, false); }},
        {"reopenWithCorvexOpen", [] { reopen_then_read(true, true); }},
        {"defaultReopenedAsReader", [] { reopen_then_read(false, true); }},
        {"descriptorNumberReused", descriptor_reused},
        {"stopContinueNoHandler", [] { stop_and_continue(false, SIGCONT); }},
        {"stopContinueOtherHandler", [] { stop_and_continue(true, SIGUSR1); }},
        {"stopContinueContHandler", [] { stop_and_continue(true, SIGCONT); }},
        {"signalJustBeforeTheWait", signal_just_before_the_wait},
        {"largestOfStartBytes", [] { largest_payload_of(0x02); }},
        {"largestOfEndBytes", [] { largest_payload_of(0x03); }},
        {"largestOfEscapes", [] { largest_payload_of(0x10); }},
        {"wrongLengthActivation", activation_answers_of_the_wrong_length},
    };
    // The settling ends 100 ms after the failure once the line is quiet:
    // the first part lands before, around and after that moment.
    for (const int at : {60, 80, 90, 95, 100, 105, 110, 120, 140}) {
        cases.push_back({"lateSplitAtEscape" + std::to_string(at) + "ms",
                         [at] { split_late_reply(Millis(at)); }});
    }
    return cases;
}

class InStep : public ::testing::TestWithParam<InStepCase> {
  protected:
    void SetUp() override { rfClosePort(); }
    void TearDown() override { rfClosePort(); }
};

TEST_P(InStep, GetsOnlyItsOwnReply) {
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(Sequences, InStep,
                         ::testing::ValuesIn(in_step_cases()),
                         [](const auto &tp) { return tp.param.name; });

} // namespace
} // namespace linktest
