// unplug_test.cpp - the device goes away: while idle between calls, while
// the host waits for a reply that will never come, and in the middle of a
// reply. Each time the call must end with -7 at once, because the line hung
// up, not because the wait ran out; and the call after it must say the same
// instead of hanging. The reader is the corvex-sim program itself, told by
// its fault options when to vanish.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "corvex.h"
#include "sim_process.hpp"
#include "simulator.hpp"

namespace {

using corvex::faults::CallCost;
using corvex::faults::measure;
using corvex::sim::SimulatorProcess;

// The wait for a reply gives up after 3 s 500 us: a call that ended earlier
// was ended by something else.
constexpr double kWait = 3.0;

struct Unplug {
    const char *name;
    std::vector<std::string> options; // of corvex-sim
    int idle_ms;                      // pause between rfInitCom and the call
};

void PrintTo(const Unplug &u, std::ostream *os) {
    *os << u.name;
}

std::string name_of(const testing::TestParamInfo<Unplug> &info) {
    return info.param.name;
}

class UnplugTest : public testing::TestWithParam<Unplug> {};

TEST_P(UnplugTest, EndsCallAndNextWithLinkFailure) {
    SimulatorProcess sim(GetParam().options);
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), CORVEX_OK);
    unsigned char before[sizeof cReceBuf];
    std::memcpy(before, cReceBuf, sizeof before);

    std::this_thread::sleep_for(std::chrono::milliseconds(GetParam().idle_ms));
    CallCost first;
    EXPECT_EQ(measure([] { return rfBeep(0, 0x0A); }, first), CORVEX_ERR_LINK);
    EXPECT_LT(first.wall, kWait) << "the call waited for its time-out";
    EXPECT_EQ(std::memcmp(cReceBuf, before, sizeof before), 0);

    CallCost next;
    EXPECT_EQ(measure([] { return rfAntennaSta(0, 1); }, next),
              CORVEX_ERR_LINK);
    EXPECT_LT(next.wall, kWait) << "the port gone, the next call hung";
    RecordProperty("first_call_cpu_us", std::to_string(first.cpu * 1e6));
    RecordProperty("next_call_cpu_us", std::to_string(next.cpu * 1e6));
    std::printf("first call: %.0f us wall, %.0f us CPU; next: %.0f us wall, "
                "%.0f us CPU\n",
                first.wall * 1e6, first.cpu * 1e6, next.wall * 1e6,
                next.cpu * 1e6);

    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    EXPECT_EQ(fd, 0);
}

// Request 1 is rfInitCom's line speed, request 2 the rfBeep under test.
INSTANTIATE_TEST_SUITE_P(
    Faults, UnplugTest,
    testing::Values(
        // Right after the reply to request 1, before the host sends again.
        Unplug{"Idle", {"--vanish-after=1"}, 300},
        // No reply to request 2, and the device goes half a second into
        // the wait: only the unplugging can end that wait early.
        Unplug{"WhileWaiting", {"--no-reply#2", "--vanish-after=1,500"}, 0},
        // Four bytes of the reply to request 2, then nothing.
        Unplug{"MidReply", {"--vanish-mid-reply=2,4"}, 0}),
    name_of);

} // namespace
