// Fault injection as a host sees it: a Server in front of a trivial reader
// model, each fault switched on alone, observed with plain termios calls on
// the slave; the selectors; the command-line form of the faults.
#include "faults.hpp"
#include "server.hpp"
#include "wire_host.hpp"

#include <gtest/gtest.h>

namespace corvex::sim {
namespace {

using test::Host;
using namespace std::chrono_literals;

// Answers every request with status 0 and the request's payload as data.
class EchoReader : public Handler {
  public:
    // It returns a reply for each request, so a missing one in these tests comes from the fault
    // and not from the model.
    std::optional<Reply> handle(const Request &request) override {
        ++calls;
        return Reply{0x00, request.payload};
    }
    // Requests that reached the model, whatever then became of their replies.
    int calls = 0;
};

// An escape byte, an end byte and a plain one, so the echoed data needs escaping. The frame is 02
// 00 00 06 1D 00 10 10 10 03 7F B5 03.
const Bytes kPayload{0x10, 0x03, 0x7F};

// Built with the codec itself, so these tests check what a fault does to the frame, not the
// encoding.
Bytes echo_frame(std::uint8_t code = 0x1D) {
    return encode_reply(code, Reply{0x00, kPayload});
}

struct FaultCase {
    const char *name;
    Fault fault;
    std::size_t frames; // to wait for; 0: read until quiet
    void (*check)(const Host::Input &);
};

// The two rows that expect a second copy wait for 2 frames, as read_for() would otherwise return
// after the first. Rows with a missing or cut reply, or with a hang-up to observe, read until
// quiet.
const FaultCase kFaults[] = {
    {"delay", Fault::delay(300ms), 1,
     [](const Host::Input &in) { EXPECT_EQ(in.bytes, echo_frame()); }},
    {"trickle", Fault::trickle(2, 15ms), 1,
     [](const Host::Input &in) {
         EXPECT_EQ(in.bytes, echo_frame());
         EXPECT_GT(in.reads, 1u);
     }},
    {"noise", Fault::noise({0x10, 0xFF, 0x03}), 1,
     [](const Host::Input &in) {
         Bytes want{0x10, 0xFF, 0x03};
         Bytes frame = echo_frame();
         want.insert(want.end(), frame.begin(), frame.end());
         EXPECT_EQ(in.bytes, want);
     }},
    {"bad_checksum", Fault::bad_checksum(), 1,
     [](const Host::Input &in) {
         auto r = Host::replies(in.bytes);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_FALSE(r[0].checksum_ok);
         // The data arrives intact, so only the checksum gives the damage away.
         EXPECT_EQ(r[0].data, kPayload);
     }},
    {"bad_length", Fault::bad_length(0xFD), 1,
     [](const Host::Input &in) {
         auto r = Host::replies(in.bytes);
         ASSERT_EQ(r.size(), 1u);
         // The true length is 6. The checksum is made to fit the false one, so the two checks can
         // be told apart.
         EXPECT_EQ(r[0].length, 0xFD);
         EXPECT_FALSE(r[0].length_ok);
         EXPECT_TRUE(r[0].checksum_ok);
     }},
    {"no_reply", Fault::no_reply(), 0,
     [](const Host::Input &in) {
         EXPECT_TRUE(in.bytes.empty());
         EXPECT_FALSE(in.hung_up);
     }},
    {"duplicate", Fault::duplicate(), 2,
     [](const Host::Input &in) {
         Bytes want = echo_frame();
         Bytes frame = echo_frame();
         want.insert(want.end(), frame.begin(), frame.end());
         EXPECT_EQ(in.bytes, want);
     }},
    {"late_copy", Fault::late_copy(200ms), 2,
     [](const Host::Input &in) {
         Bytes want = echo_frame();
         Bytes frame = echo_frame();
         want.insert(want.end(), frame.begin(), frame.end());
         EXPECT_EQ(in.bytes, want);
     }},
    {"status", Fault::fail(0x05), 1,
     [](const Host::Input &in) {
         auto r = Host::replies(in.bytes);
         ASSERT_EQ(r.size(), 1u);
         EXPECT_EQ(r[0].status, 0x05);
         // A failed request loses its data, although the model had echoed three bytes.
         EXPECT_TRUE(r[0].data.empty());
     }},
    {"vanish_idle", Fault::vanish(20ms), 0,
     [](const Host::Input &in) {
         EXPECT_EQ(in.bytes, echo_frame());
         EXPECT_TRUE(in.hung_up);
     }},
    {"vanish_mid_reply", Fault::vanish_mid_reply(5), 0,
     [](const Host::Input &in) {
         Bytes frame = echo_frame();
         // Five encoded bytes, 02 00 00 06 1D: the reply breaks off right after the code.
         EXPECT_EQ(in.bytes, Bytes(frame.begin(), frame.begin() + 5));
         EXPECT_TRUE(in.hung_up);
     }},
};

TEST(WireFaults, EachFaultAsTheHostSeesIt) {
    for (const auto &c : kFaults) {
        SCOPED_TRACE(c.name);
        // Declared before the server, so the model is destroyed after it.
        EchoReader model;
        Server server(model, Faults{}.add(c.fault));
        Host host(server.port());
        ASSERT_TRUE(host.ok());
        ASSERT_TRUE(host.request(0x1D, kPayload));
        // The quiet time must be longer than the 20 ms before the idle device vanishes, or the
        // read ends before the hang-up.
        c.check(host.read_for(c.frames, 400ms));
        // One call in each row, also for the duplicate, the late copy and the missing reply:
        // faults act on the reply and do not make the model handle the request again or skip it.
        EXPECT_EQ(server.inspect([](Handler &h) {
            return static_cast<EchoReader &>(h).calls;
        }),
                  1);
    }
}

// Sends requests with the codes given and returns the statuses that came
// back, 0xEE for a request that got no reply.
std::vector<std::uint8_t> statuses(Server &server,
                                   const std::vector<std::uint8_t> &codes) {
    Host host(server.port());
    std::vector<std::uint8_t> out;
    for (std::uint8_t code : codes) {
        EXPECT_TRUE(host.request(code, {}));
        // Waiting for one frame, the read is bounded by the 1500 ms limit, which is what each
        // unanswered request costs. A reply later than that would be counted for the next request.
        auto r = Host::replies(host.read_for(1, 200ms, 1500ms).bytes);
        // 0xEE can stand for no reply because neither the model nor the faults used here send it
        // as a status.
        out.push_back(r.empty() ? 0xEE : r[0].status);
    }
    return out;
}

TEST(WireFaults, SelectorsChooseTheRequests) {
    struct Case {
        const char *name;
        Fault fault;
        std::vector<std::uint8_t> want;
    };
    const std::vector<std::uint8_t> codes{0x4B, 0x1D, 0x4B, 0x1D};
    // For the codes 4B 1D 4B 1D, nth(3) alone hits the third request and not the fourth. Together
    // with on(0x1D), nth counts matching requests only, so nth(2) hits the fourth request overall.
    const Case cases[] = {
        {"all", Fault::fail(0x01), {0x01, 0x01, 0x01, 0x01}},
        {"code", Fault::fail(0x01).on(0x1D), {0x00, 0x01, 0x00, 0x01}},
        {"nth", Fault::fail(0x01).nth(3), {0x00, 0x00, 0x01, 0x00}},
        {"nth_of_code",
         Fault::fail(0x01).on(0x1D).nth(2),
         {0x00, 0x00, 0x00, 0x01}},
        {"no_reply_on_code",
         Fault::no_reply().on(0x4B),
         {0xEE, 0x00, 0xEE, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EchoReader model;
        // A new server for each row, so that no requests from an earlier row enter the nth count.
        Server server(model, Faults{}.add(c.fault));
        EXPECT_EQ(statuses(server, codes), c.want);
    }
}

TEST(WireFaults, DeviceVanishesAfterTheNthRequestWhileIdle) {
    EchoReader model;
    Server server(model, Faults{}.add(Fault::vanish(50ms).nth(2)));
    Host host(server.port());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(host.request(0x1D, kPayload));
        auto in = host.read_for(1);
        // The second reply must still be complete: the device goes away 50 ms after it, while
        // idle.
        EXPECT_EQ(in.bytes, echo_frame()) << i;
    }
    // Reads until quiet; 2000 ms leaves ample room for the hang-up, which ends the read at once.
    EXPECT_TRUE(host.read_for(0, 2000ms).hung_up);
    EXPECT_TRUE(server.wait_vanished());
}

TEST(WireFaults, LineSpeedSpreadsTheReplyOverTime) {
    EchoReader model;
    Faults faults;
    faults.line.line_speed = true;
    faults.line.baud = 2400; // about 4 ms per byte
    Server server(model, faults);
    Host host(server.port());
    ASSERT_TRUE(host.request(0x1D, Bytes(20, 0x55)));
    auto in = host.read_for(1);
    EXPECT_EQ(in.bytes, encode_reply(0x1D, Reply{0x00, Bytes(20, 0x55)}));
    // The reply has 28 bytes: 20 of data and 8 around them, none escaped. At about 4 ms each they
    // take some 112 ms, so the host cannot collect them in one or two reads.
    EXPECT_GT(in.reads, 2u);
}

TEST(WireFaults, SlowReadingPushesBackOnTheHostsWrites) {
    EchoReader model;
    Faults faults;
    // Holds the reader back so that the host writes faster than the line drains; without this the
    // loop below might never be refused.
    faults.line.read_stall = 1000ms;
    faults.line.read_chunk = 256;
    faults.line.read_gap = 1ms;
    Server server(model, faults);
    Host host(server.port());
    ASSERT_TRUE(host.ok());
    // Fill the line until it refuses.
    Bytes noise(512, 0x55);
    // Bytes the line accepted, partial writes included; the total is checked against the reader's
    // record at the end.
    std::size_t queued = 0;
    bool refused = false;
    // The bound of 100000 writes, about 51 MB, makes a line that never refuses a failure instead
    // of an endless loop.
    for (int i = 0; i < 100000 && !refused; ++i) {
        // Calls write directly because Host::write() reports a partial write merely as false, and
        // the count would be lost. The descriptor is non-blocking, so a full line gives EAGAIN.
        ssize_t n = ::write(host.fd(), noise.data(), noise.size());
        if (n < 0 && errno == EAGAIN) {
            refused = true;
        } else if (n > 0) {
            queued += static_cast<std::size_t>(n);
        }
    }
    ASSERT_TRUE(refused) << queued << " bytes queued without push-back";
    // The whole request still goes out intact as the reader drains.
    Bytes request = encode_request(0x1D, kPayload);
    std::size_t sent = 0;
    // The line may take the request in parts, so each write continues where the last one stopped.
    while (sent < request.size()) {
        ssize_t n =
            ::write(host.fd(), request.data() + sent, request.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else {
            // Waits up to a second for room before the next try, instead of spinning on a full
            // line.
            pollfd p{host.fd(), POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
    }
    // The reader has to work through all the queued noise before it sees the request, hence the
    // longer limit.
    EXPECT_EQ(host.read_for(1, 200ms, std::chrono::seconds(30)).bytes,
              echo_frame());
    // The noise byte 0x55 is not a start byte, so none of it turns into a request.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].payload, kPayload);
    // Push-back must not cost a byte: everything accepted, noise and request, was received.
    EXPECT_EQ(server.received().size(), queued + request.size());
}

TEST(WireFaults, CommandLineOptions) {
    struct Case {
        const char *arg;
        Fault::Kind kind;
        std::optional<std::uint8_t> code;
        std::optional<std::size_t> nth;
    };
    // The code after @ is hex with or without 0x, and # gives the nth request. The vanish options
    // take nth from their first value instead: --vanish-mid-reply=2,6 means request 2, cut after 6
    // bytes.
    const Case good[] = {
        {"--delay=4000@4b#2", Fault::Kind::delay, 0x4B, 2},
        {"--trickle=1,20", Fault::Kind::trickle, {}, {}},
        {"--noise=aa1003", Fault::Kind::noise, {}, {}},
        {"--bad-checksum@0x15", Fault::Kind::bad_checksum, 0x15, {}},
        {"--bad-length=fd", Fault::Kind::bad_length, {}, {}},
        {"--no-reply#3", Fault::Kind::no_reply, {}, 3},
        {"--duplicate", Fault::Kind::duplicate, {}, {}},
        {"--late-copy=3600", Fault::Kind::late_copy, {}, {}},
        {"--fail=05@4a", Fault::Kind::status, 0x4A, {}},
        {"--vanish-after=3", Fault::Kind::vanish, {}, 3},
        {"--vanish-after=3,100", Fault::Kind::vanish, {}, 3},
        {"--vanish-mid-reply=2,6", Fault::Kind::vanish_mid, {}, 2},
    };
    for (const auto &c : good) {
        SCOPED_TRACE(c.arg);
        Faults faults;
        std::string error;
        EXPECT_TRUE(apply_fault_option(faults, c.arg, error));
        EXPECT_EQ(error, "");
        ASSERT_EQ(faults.rules.size(), 1u);
        EXPECT_EQ(faults.rules[0].kind, c.kind);
        EXPECT_EQ(faults.rules[0].when.code, c.code);
        EXPECT_EQ(faults.rules[0].when.nth, c.nth);
    }
    // The options below share one object, so rules pile up in the order given and are checked by
    // index.
    Faults faults;
    std::string error;
    ASSERT_TRUE(apply_fault_option(faults, "--vanish-mid-reply=2,6", error));
    ASSERT_TRUE(apply_fault_option(faults, "--vanish-mid-reply=2", error));
    ASSERT_TRUE(apply_fault_option(faults, "--vanish-after=3,100", error));
    EXPECT_EQ(faults.rules[0].count, 6u);
    // Without a second value the reply is cut after 4 bytes.
    EXPECT_EQ(faults.rules[1].count, 4u);
    EXPECT_EQ(faults.rules[2].time, Millis(100));
    ASSERT_TRUE(apply_fault_option(faults, "--line-speed=9600", error));
    // Line options change the settings for the whole line and are checked there, not among the
    // rules.
    EXPECT_TRUE(faults.line.line_speed);
    EXPECT_EQ(faults.line.baud, 9600u);
    ASSERT_TRUE(apply_fault_option(faults, "--turnaround=3", error));
    EXPECT_EQ(faults.line.turnaround, Millis(3));
    const std::pair<const char *, AdapterOptions> adapters[] = {
        {"--adapter=ftdi", {Millis(16), false}},
        {"--adapter=ftdi,2", {Millis(2), false}},
        {"--adapter=ftdi,16,fixed", {Millis(16), true}},
    };
    // Each option replaces the adapter set before it: the timer goes from 16 to 2 and back to 16.
    for (const auto &[arg, adapter] : adapters) {
        SCOPED_TRACE(arg);
        ASSERT_TRUE(apply_fault_option(faults, arg, error));
        ASSERT_TRUE(faults.line.adapter);
        EXPECT_EQ(faults.line.adapter->timer, adapter.timer);
        EXPECT_EQ(faults.line.adapter->fixed, adapter.fixed);
    }
    ASSERT_TRUE(apply_fault_option(faults, "--address=12,34", error));
    // Address bytes are read as hex: 12 means 0x12, not twelve.
    EXPECT_EQ(faults.encoding.address1, 0x12);
    EXPECT_EQ(faults.encoding.address2, 0x34);
    EXPECT_EQ(error, "");

    // Among these are an odd number of hex digits, a value over one byte (100 in hex), an nth of 0
    // where counting starts at 1, and selectors on options for the whole line.
    for (const char *bad :
         {"--delay=soon", "--trickle=0,5", "--noise=abc", "--fail=100",
          "--no-reply=1", "--delay=5@zz", "--delay=5#0", "--line-speed@4b",
          "--vanish-after=0", "--adapter=pl2303", "--adapter=ftdi,0",
          "--adapter=ftdi,16,loose", "--adapter=ftdi@15", "--turnaround=x"}) {
        SCOPED_TRACE(bad);
        Faults f;
        std::string e;
        // True means that the option belongs to the faults, not that it was accepted; the error
        // text tells a bad value from a good one. A caller has to look at both.
        EXPECT_TRUE(apply_fault_option(f, bad, e));
        EXPECT_NE(e, "");
    }
    Faults f;
    std::string e;
    // False leaves the argument to the caller: an option of another kind, or a fault name without
    // its dashes.
    EXPECT_FALSE(apply_fault_option(f, "--classic=4k", e));
    EXPECT_FALSE(apply_fault_option(f, "delay=5", e));
}

} // namespace
} // namespace corvex::sim
