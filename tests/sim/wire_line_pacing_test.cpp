// line_pacing_test.cpp - the simulated line at a set speed never delivers a
// byte before its wire time, nor, behind the adapter model, before the
// adapter's packet does. The wire-time figures compare a program with the
// sum of its frames' wire time (and the adapter's delay), so a line that
// runs ahead of the wire would make them look better than any real line
// could. Every bound here is a lower bound from the moment just before the
// host's write, so a busy machine can only make the bytes later and never
// fails a test. That the bytes come at all within the test's 10 s, behind
// a 30 s timer, shows the packets that do not wait for it: full ones, and
// those of a host in low-latency mode.
#include "scripted_reader.hpp"
#include "wire.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace corvex::sim;
using Clock = std::chrono::steady_clock;

constexpr unsigned kBaud = 9600;
constexpr std::chrono::nanoseconds kByte{10'000'000'000LL / kBaud};

struct Exchange {
    std::uint8_t code;
    Bytes payload;
    Bytes data;   // of the reply
    Millis delay; // before the reply's first byte
};

struct Adapter {
    Millis timer;
    bool low_latency = false;
};

struct PacingCase {
    const char *name;
    std::vector<Exchange> exchanges; // all requests go out in one write
    std::optional<Adapter> adapter = std::nullopt;
    Millis turnaround{0}; // the reader's, before every reply
};

// When the bytes that reach the adapter at `in` go on to the host: in
// packets, each once 62 bytes are in or `latency` after its first byte.
std::vector<Clock::time_point>
through_adapter(const std::vector<Clock::time_point> &in,
                std::chrono::nanoseconds latency) {
    std::vector<Clock::time_point> out;
    for (std::size_t i = 0; i < in.size();) {
        std::size_t end = i;
        while (end < in.size() && end - i < 62 && in[end] <= in[i] + latency)
            ++end;
        const Clock::time_point at =
            end - i == 62 ? in[end - 1] : in[i] + latency;
        out.insert(out.end(), end - i, at);
        i = end;
    }
    return out;
}

void PrintTo(const PacingCase &c, std::ostream *os) {
    *os << c.name;
}

class LinePacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(LinePacing, NoByteArrivesBeforeItsWireTime) {
    const PacingCase &c = GetParam();
    LineOptions options;
    options.line_speed = true;
    options.baud = kBaud;
    options.turnaround = c.turnaround;
    if (c.adapter)
        options.adapter = AdapterOptions{c.adapter->timer, false};
    ScriptedReader reader(options);
    if (c.adapter)
        reader.adapter()->set_low_latency(c.adapter->low_latency);
    const std::chrono::nanoseconds latency =
        !c.adapter               ? std::chrono::nanoseconds(0)
        : c.adapter->low_latency ? Millis(1)
                                 : std::chrono::nanoseconds(c.adapter->timer);
    Bytes requests;
    Bytes replies;
    for (const Exchange &e : c.exchanges) {
        reader.expect(Step::answer(0x00, e.data).after(e.delay));
        Bytes request = encode_request(e.code, e.payload);
        requests.insert(requests.end(), request.begin(), request.end());
    }

    int fd = ::open(reader.port().c_str(),
                    O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    termios tio{};
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    cfmakeraw(&tio);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);

    // The earliest moment each reply byte can complete on a real line: a
    // request is in once its last byte is, a reply starts after its request
    // and its delay, and not before the previous reply has left the line.
    Clock::time_point start = Clock::now();
    std::vector<Clock::time_point> earliest;
    Clock::time_point request_end = start;
    Clock::time_point reply_end = start;
    for (const Exchange &e : c.exchanges) {
        request_end += kByte * static_cast<long long>(
                                   encode_request(e.code, e.payload).size());
        Bytes reply = encode_reply(e.code, Reply{0x00, e.data});
        replies.insert(replies.end(), reply.begin(), reply.end());
        Clock::time_point at =
            std::max(request_end + c.turnaround + e.delay, reply_end);
        std::vector<Clock::time_point> in;
        for (std::size_t i = 0; i < reply.size(); ++i) {
            at += kByte;
            in.push_back(at);
        }
        reply_end = at;
        if (c.adapter)
            in = through_adapter(in, latency);
        earliest.insert(earliest.end(), in.begin(), in.end());
    }
    ASSERT_EQ(::write(fd, requests.data(), requests.size()),
              static_cast<ssize_t>(requests.size()));

    Bytes got;
    std::vector<Clock::time_point> seen;
    Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
    while (got.size() < replies.size() && Clock::now() < give_up) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 100);
        std::uint8_t buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        Clock::time_point now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) {
            got.push_back(buf[i]);
            seen.push_back(now);
        }
    }
    ::close(fd);
    ASSERT_EQ(got, replies);
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_GE(seen[i], earliest[i])
            << "byte " << i << " came "
            << std::chrono::duration<double, std::micro>(earliest[i] - seen[i])
                   .count()
            << " us before its wire time";
    }
}

INSTANTIATE_TEST_SUITE_P(
    , LinePacing,
    ::testing::Values(PacingCase{"one_exchange",
                                 {{0x1D, {}, Bytes(6, 0x55), Millis(0)}}},
                      PacingCase{"after_a_delay",
                                 {{0x4B, {0x04}, Bytes(16, 0x10), Millis(7)}}},
                      // The second reply waits for its own request to be in.
                      PacingCase{"short_replies_back_to_back",
                                 {{0x1D, {}, {}, Millis(0)},
                                  {0x4B, Bytes(20, 0x04), {}, Millis(0)}}},
                      // The second reply waits for the first to leave the line.
                      PacingCase{"long_replies_back_to_back",
                                 {{0x1D, {}, Bytes(30, 0x02), Millis(0)},
                                  {0x4B, {0x04}, Bytes(30, 0x03), Millis(0)}}},
                      PacingCase{"turnaround",
                                 {{0x1D, {}, {}, Millis(0)},
                                  {0x4B, {0x04}, Bytes(16, 0x10), Millis(3)}},
                                 std::nullopt,
                                 Millis(9)},
                      // A short reply waits out the timer whole.
                      PacingCase{"adapter_timer",
                                 {{0x1D, {}, Bytes(6, 0x55), Millis(0)}},
                                 Adapter{Millis(40)}},
                      // A long one goes in packets of what came in meanwhile.
                      PacingCase{"adapter_timer_long_reply",
                                 {{0x4B, {0x04}, Bytes(40, 0x55), Millis(0)}},
                                 Adapter{Millis(5)}},
                      // 62 bytes go at once (the frame is 124 bytes).
                      PacingCase{"adapter_full_packets",
                                 {{0x4B, {0x04}, Bytes(116, 0x55), Millis(0)}},
                                 Adapter{Millis(30000)}},
                      PacingCase{"adapter_low_latency",
                                 {{0x4B, {0x04}, Bytes(30, 0x55), Millis(0)},
                                  {0x1D, {}, {}, Millis(0)}},
                                 Adapter{Millis(30000), true}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

} // namespace
