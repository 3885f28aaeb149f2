// unplug_test.cpp - the device goes away: while idle between calls, while
// the host waits for a reply that will never come, and in the middle of a
// reply. Each time the call must end with -7 at once, because the line hung
// up, not because the wait ran out; and the call after it must say the same
// instead of hanging.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>

#include "corvex.h"
#include "sim_process.hpp"

namespace {

using corvex::faults::CallCost;
using corvex::faults::measure;
using corvex::faults::SimProcess;
using corvex::sim::Fault;
using corvex::sim::Faults;
using corvex::sim::Millis;

// The wait for a reply gives up after 3 s 500 us: a call that ended earlier
// was ended by something else.
constexpr double kWait = 3.0;

struct Unplug {
    const char *name;
    Faults faults;
    bool while_waiting; // the test pulls the plug during the wait
};

void PrintTo(const Unplug &u, std::ostream *os) {
    *os << u.name;
}

std::string name_of(const testing::TestParamInfo<Unplug> &info) {
    return info.param.name;
}

class UnplugTest : public testing::TestWithParam<Unplug> {};

TEST_P(UnplugTest, EndsTheCallAndTheNextWithLinkFailure) {
    SimProcess sim(GetParam().faults);
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), CORVEX_OK);
    unsigned char before[sizeof cReceBuf];
    std::memcpy(before, cReceBuf, sizeof before);

    std::thread puller;
    if (GetParam().while_waiting) {
        puller = std::thread([&] {
            std::this_thread::sleep_for(Millis(300));
            sim.unplug();
        });
    } else {
        // Let an idle vanish happen before the call, not during it.
        std::this_thread::sleep_for(Millis(200));
    }
    CallCost first;
    EXPECT_EQ(measure([] { return rfBeep(0, 0x0A); }, first), CORVEX_ERR_LINK);
    if (puller.joinable()) {
        puller.join();
    }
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

Faults with(Fault f) {
    Faults faults;
    faults.add(std::move(f));
    return faults;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UnplugTest,
    testing::Values(
        // Request 1 is rfInitCom's line speed; the device goes right after
        // its reply, while the host is between calls.
        Unplug{"Idle", with(Fault::vanish(Millis(0)).nth(1)), false},
        // No reply to request 2: only the unplugging can end the wait early.
        Unplug{"WhileWaiting", with(Fault::no_reply().nth(2)), true},
        // Four bytes of the reply to request 2, then nothing.
        Unplug{"MidReply", with(Fault::vanish_mid_reply(4).nth(2)), false}),
    name_of);

} // namespace
