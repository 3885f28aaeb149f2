// port_test.cpp - the port itself under strain: a descriptor number beyond
// what a select() set can hold, a line that will not take more bytes until
// the reader drains it, and requests at and beyond what one frame carries.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "corvex.h"
#include "sim_process.hpp"
#include "wire.hpp"

namespace {

using corvex::faults::SimProcess;
using corvex::sim::Bytes;
using corvex::sim::Faults;
using corvex::sim::Millis;

// select() cannot wait on a descriptor of this number or more.
constexpr int kSelectLimit = 1024;

TEST(Port, DescriptorAboveTheSelectLimitIsServed) {
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlim_t wanted = kSelectLimit + 200;
    if (limit.rlim_cur < wanted) {
        if (limit.rlim_max < wanted) {
            GTEST_SKIP() << "the descriptor limit is below " << wanted;
        }
        rlimit raised = limit;
        raised.rlim_cur = wanted;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    }
    SimProcess sim;
    // Take every descriptor below the limit, so the port gets one above.
    std::vector<int> filler;
    for (;;) {
        const int d = open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(d, 0);
        filler.push_back(d);
        if (d >= kSelectLimit + 10) {
            break;
        }
    }
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), CORVEX_OK);
    EXPECT_GT(fd, kSelectLimit + 10);
    unsigned char atqa[CORVEX_MAX_REPLY_DATA];
    EXPECT_EQ(rfRequest(0, 0x52, atqa), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], 0x46);
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    for (const int d : filler) {
        close(d);
    }
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(sim.finish().requests.size(), 3u);
}

// Fills the line towards the reader until the kernel refuses more; returns
// the byte count. Noise to the reader: no start byte among it.
std::size_t fill_line(const std::string &port) {
    const int d = open(port.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (d < 0) {
        return 0;
    }
    const Bytes junk(1024, 0xFF);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = write(d, junk.data(), junk.size());
        if (n < 0) {
            break; // EAGAIN: the line is full
        }
        total += static_cast<std::size_t>(n);
    }
    close(d);
    return total;
}

TEST(Port, FrameGoesOutWholeThroughALineThatPushesBack) {
    Faults faults;
    faults.line.read_chunk = 64; // the reader drains 64 bytes every 2 ms
    faults.line.read_gap = Millis(2);
    SimProcess sim(faults);
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), CORVEX_OK);

    // The largest request: a 252-byte APDU, one byte in eight escaped.
    Bytes apdu(252);
    for (std::size_t i = 0; i < apdu.size(); ++i) {
        apdu[i] = static_cast<std::uint8_t>(i % 8 == 0 ? 0x10 : i | 0x40);
    }
    const std::size_t filled = fill_line(sim.port());
    ASSERT_GT(filled, 0u);
    RecordProperty("line_filled_bytes", std::to_string(filled));
    unsigned char reply[CORVEX_MAX_REPLY_DATA];
    unsigned char count = 0;
    const int r = rfCosCommand(0, apdu.data(), 252, reply, &count);
    EXPECT_NE(r, CORVEX_ERR_LINK);
    EXPECT_NE(r, CORVEX_ERR_PARAM);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);

    const auto report = sim.finish();
    ASSERT_EQ(report.requests.size(), 2u);
    EXPECT_EQ(report.requests[1].code, 0x54);
    EXPECT_EQ(report.requests[1].payload, apdu) << "the frame was damaged";
    EXPECT_EQ(report.refused_frames, 0u);
}

// The longest run of `fill` bytes that still fits one frame for `code`.
std::size_t longest_fitting(std::uint8_t code, std::uint8_t fill) {
    std::size_t n = 0;
    while (n < CORVEX_MAX_PAYLOAD &&
           corvex::sim::encode_request(code, Bytes(n + 1, fill)).size() <=
               CORVEX_SEND_BUF_SIZE) {
        ++n;
    }
    return n;
}

struct Capacity {
    const char *name;
    bool prefixed; // rfSamCos2: a parameter byte goes before the APDU
    std::size_t n; // APDU bytes
    std::uint8_t fill;
    bool fits;
};

void PrintTo(const Capacity &c, std::ostream *os) {
    *os << c.name;
}

std::string name_of(const testing::TestParamInfo<Capacity> &info) {
    return info.param.name;
}

class RequestCapacity : public testing::TestWithParam<Capacity> {};

TEST_P(RequestCapacity, GoesOutWholeOrNotAtAll) {
    const Capacity &c = GetParam();
    SimProcess sim;
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), CORVEX_OK);
    const Bytes apdu(c.n, c.fill);
    unsigned char reply[CORVEX_MAX_REPLY_DATA];
    std::memset(reply, 0xEE, sizeof reply);
    unsigned char count = 0xEE;
    const auto len = static_cast<unsigned char>(c.n);
    const int r = c.prefixed
                      ? rfSamCos2(0, 0x00, apdu.data(), len, reply, &count)
                      : rfCosCommand(0, apdu.data(), len, reply, &count);
    if (c.fits) {
        EXPECT_NE(r, CORVEX_ERR_PARAM);
        EXPECT_NE(r, CORVEX_ERR_LINK);
    } else {
        EXPECT_EQ(r, CORVEX_ERR_PARAM);
        EXPECT_EQ(reply[0], 0xEE);
        EXPECT_EQ(count, 0xEE);
    }
    // A refused request leaves the line fit for the next one.
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);

    const auto report = sim.finish();
    EXPECT_EQ(report.refused_frames, 0u);
    ASSERT_EQ(report.requests.size(), c.fits ? 3u : 2u);
    if (c.fits) {
        Bytes payload = apdu;
        if (c.prefixed) {
            payload.insert(payload.begin(), 0x00);
        }
        EXPECT_EQ(report.requests[1].payload, payload);
    }
    EXPECT_EQ(report.requests.back().code, 0x1D);
}

const std::size_t kEscapedMax = longest_fitting(0x54, 0x10);

INSTANTIATE_TEST_SUITE_P(
    Faults, RequestCapacity,
    testing::Values(
        Capacity{"Largest", false, 252, 0x41, true},
        Capacity{"OneBeyond", false, 253, 0x41, false},
        Capacity{"CountAtItsMaximum", false, 255, 0x41, false},
        Capacity{"LargestBehindParameter", true, 251, 0x41, true},
        Capacity{"OneBeyondBehindParameter", true, 252, 0x41, false},
        Capacity{"LargestEscaped", false, kEscapedMax, 0x10, true},
        Capacity{"OneEscapedBeyond", false, kEscapedMax + 1, 0x10, false}),
    name_of);

} // namespace
