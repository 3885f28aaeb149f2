// speed_fault_test.cpp - rfInitCom at 14400 and 28800 when the serial
// driver will not run the port at that speed: port and reader must never
// run at different speeds, so the call fails with -8 and holds nothing,
// unless the driver's rounding stays within what a UART copes with.
#include "bed.hpp"
#include "speed_fault.hpp"

#include <ostream>
#include <string>
#include <thread>

namespace linktest {
namespace {

struct SpeedFaultCase {
    const char *name;
    int baud;
    SpeedFault fault;
    int result;
};

void PrintTo(const SpeedFaultCase &c, std::ostream *os) {
    *os << c.name;
}

class ExactSpeed : public ::testing::TestWithParam<SpeedFaultCase> {
  protected:
    void TearDown() override {
        set_speed_fault(SpeedFault::none);
        rfClosePort();
    }
};

TEST_P(ExactSpeed, OrNothingHeld) {
    const SpeedFaultCase &c = GetParam();
    ScriptedReader bed({Step::reply(0x15, 0x00), Step::reply(0x15, 0x00)});
    // A first open leaves what the library keeps for good (its wake-up
    // descriptor), so that the count below shows only the port.
    ASSERT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_OK);
    ASSERT_EQ(rfClosePort(), CORVEX_OK);
    ASSERT_TRUE(bed.wait_requests(1));
    const int before = open_descriptors();

    set_speed_fault(c.fault);
    EXPECT_EQ(rfInitCom(0, bed.port().c_str(), c.baud), c.result);
    set_speed_fault(SpeedFault::none);
    if (c.result == CORVEX_OK) {
        ASSERT_TRUE(bed.wait_requests(2));
        EXPECT_EQ(bed.requests()[1].code, 0x15);
        EXPECT_EQ(rfClosePort(), CORVEX_OK);
        return;
    }
    EXPECT_EQ(fd, 0);
    EXPECT_EQ(open_descriptors(), before);
    // Nothing reached the reader, and the port is free: its lock went too.
    std::this_thread::sleep_for(Millis(50));
    EXPECT_EQ(bed.request_count(), 1u);
    const int again = openCom(bed.port().c_str(), 19200, 8, 1, 'N');
    EXPECT_GT(again, 0);
    EXPECT_EQ(closePort(again), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, ExactSpeed,
    ::testing::Values(SpeedFaultCase{"refuses14400", 14400, SpeedFault::refused,
                                     CORVEX_ERR_OPEN},
                      SpeedFaultCase{"refuses28800", 28800, SpeedFault::refused,
                                     CORVEX_ERR_OPEN},
                      SpeedFaultCase{"keeps14400At5PctOff", 14400,
                                     SpeedFault::kept_5_off, CORVEX_ERR_OPEN},
                      SpeedFaultCase{"keeps28800At1PctOff", 28800,
                                     SpeedFault::kept_1_off, CORVEX_OK}),
    [](const auto &tp) { return std::string(tp.param.name); });

} // namespace
} // namespace linktest
