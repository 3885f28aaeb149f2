// line_noise_test.cpp - a line that carries more, less or later than one
// clean reply: noise and stray escape bytes before the frame, abandoned
// frames, doubled frames, replies that trickle in or arrive late within the
// wait. Each disturbed call must end as the frame rules say, and the call
// after it must get its own reply, whatever the disturbance left behind.
// Replies later than the wait and retries are the link tests' (retry_test),
// long gaps and endless lines too (chatter_test).
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "corvex.h"
#include "sim_process.hpp"

namespace {

using corvex::faults::CallCost;
using corvex::faults::measure;
using corvex::faults::SimProcess;
using corvex::sim::Bytes;
using corvex::sim::Fault;
using corvex::sim::Faults;
using corvex::sim::Millis;

constexpr unsigned char kAntennaCode = 0x05;
constexpr int kDisturbed = 3; // request 1 is the line speed, 2 the baseline

// Pseudo-random noise: every value but the start byte, with the end byte
// and the escape byte far more often than chance would put them.
Bytes storm(std::size_t n) {
    Bytes out;
    std::uint32_t state = 12345;
    while (out.size() < n) {
        state = state * 1103515245u + 12345u;
        auto b = static_cast<std::uint8_t>(state >> 16);
        if ((state >> 8) % 4 == 0) {
            b = (state >> 12) % 2 == 0 ? 0x03 : 0x10;
        }
        if (b != 0x02) {
            out.push_back(b);
        }
    }
    return out;
}

struct Disturbance {
    const char *name;
    Fault fault;  // applied to the disturbed request
    int expected; // result of the disturbed call
};

void PrintTo(const Disturbance &d, std::ostream *os) {
    *os << d.name;
}

std::string name_of(const testing::TestParamInfo<Disturbance> &info) {
    return info.param.name;
}

class DisturbedReply : public testing::TestWithParam<Disturbance> {};

// rfRequest answers with the card's ATQA: a data reply whose bytes show
// whether the frame came through whole.
TEST_P(DisturbedReply, EndsAsTheRulesSay) {
    Faults faults;
    faults.add(GetParam().fault.nth(kDisturbed));
    SimProcess sim(faults);
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), CORVEX_OK);
    unsigned char atqa[CORVEX_MAX_REPLY_DATA] = {};
    ASSERT_EQ(rfRequest(0, 0x52, atqa), CORVEX_OK);
    unsigned char before[sizeof cReceBuf];
    std::memcpy(before, cReceBuf, sizeof before);

    unsigned char got[CORVEX_MAX_REPLY_DATA];
    std::memset(got, 0xEE, sizeof got);
    CallCost cost;
    EXPECT_EQ(measure([&] { return rfRequest(0, 0x52, got); }, cost),
              GetParam().expected);
    if (GetParam().expected == CORVEX_OK) {
        EXPECT_EQ(std::memcmp(cReceBuf, before, sizeof before), 0)
            << "the disturbed reply decoded differently";
        const std::size_t n = cReceBuf[2] - 3u;
        EXPECT_EQ(std::memcmp(got, atqa, n), 0);
        EXPECT_EQ(got[n], 0xEE) << "written past the reply's data";
    } else {
        EXPECT_EQ(std::memcmp(cReceBuf, before, sizeof before), 0)
            << "a failed exchange changed cReceBuf";
        EXPECT_EQ(got[0], 0xEE) << "a failed call wrote the caller's buffer";
    }
    RecordProperty("disturbed_call_ms", std::to_string(cost.wall * 1e3));

    EXPECT_EQ(rfAntennaSta(0, 1), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], kAntennaCode) << "the next call took a stale reply";
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    const auto report = sim.finish();
    EXPECT_EQ(report.requests.size(), 4u);
    EXPECT_EQ(report.refused_frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DisturbedReply,
    testing::Values(
        Disturbance{"StrayEscape", Fault::noise({0x10}), CORVEX_OK},
        Disturbance{"EscapeRun", Fault::noise({0x10, 0x10, 0x10}), CORVEX_OK},
        Disturbance{"EndAndEscapeBytes", Fault::noise({0x03, 0x10, 0x03, 0x10}),
                    CORVEX_OK},
        Disturbance{"NoiseStorm", Fault::noise(storm(4000)), CORVEX_OK},
        // A start byte restarts the frame: the half frame before it is lost.
        Disturbance{"AbandonedFrame", Fault::noise({0x02, 0x00, 0x41, 0x42}),
                    CORVEX_OK},
        // The escape swallows the real start byte, so the reply becomes the
        // tail of the abandoned frame and fails the length test.
        Disturbance{"AbandonedFrameAtEscape",
                    Fault::noise({0x02, 0x00, 0x41, 0x10}), CORVEX_ERR_LINK},
        Disturbance{"BadChecksum", Fault::bad_checksum(), CORVEX_ERR_LINK},
        Disturbance{"BadLengthByte", Fault::bad_length(0x09), CORVEX_ERR_LINK},
        // The second copy must not pass for the next call's reply.
        Disturbance{"DoubledFrame", Fault::duplicate(), CORVEX_OK},
        Disturbance{"OneByteAtATime", Fault::trickle(1, Millis(20)), CORVEX_OK},
        Disturbance{"LateWithinTheWait", Fault::delay(Millis(2500)),
                    CORVEX_OK}),
    name_of);

} // namespace
