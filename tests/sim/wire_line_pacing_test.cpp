// line_pacing_test.cpp - the simulated line at a set speed never delivers a
// byte before its wire time. The wire-time figure compares a program with
// the sum of its frames' wire time, so a line that runs ahead of the wire
// would make that figure look better than any real line could. Every bound
// here is a lower bound from the moment just before the host's write, so a
// busy machine can only make the bytes later and never fails a test.
#include "scripted_reader.hpp"
#include "wire.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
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

struct PacingCase {
    const char *name;
    std::vector<Exchange> exchanges; // all requests go out in one write
};

void PrintTo(const PacingCase &c, std::ostream *os) {
    *os << c.name;
}

class LinePacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(LinePacing, NoByteArrivesBeforeItsWireTime) {
    const PacingCase &c = GetParam();
    LineOptions options;
    options.line_speed = true;
    options.baud = kBaud;
    ScriptedReader reader(options);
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
        Clock::time_point at = std::max(request_end + e.delay, reply_end);
        for (std::size_t i = 0; i < reply.size(); ++i) {
            at += kByte;
            earliest.push_back(at);
        }
        reply_end = at;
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
                                  {0x4B, {0x04}, Bytes(30, 0x03), Millis(0)}}}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

} // namespace
