// low_latency_test.cpp - what opening a reader does to a USB adapter's
// latency and what closing it puts back, for each way a driver answers: the
// low-latency flag taken or already on, refused with a writable sysfs
// latency timer, the timer already at 1 ms, read-only, changed by someone
// else while the library held the port, and a port with neither setting.
// The pseudo-terminal plays the driver through serial_driver.hpp.
#include "bed.hpp"
#include "serial_driver.hpp"

#include <cstdlib>
#include <ostream>

namespace linktest {
namespace {

using Flags = SerialDriver::Flags;

struct Case {
    const char *name;
    SerialDriver before;
    SerialDriver open;   // while the library holds the port
    int meddle = 0;      // a timer someone else sets meanwhile (0: none)
    SerialDriver closed; // after the library closed it
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// The two ways a port is opened and closed.
struct Opener {
    const char *name;
    int (*open)(const std::string &port); // > 0 on success
    int (*close)(int handle);
};

const Opener kOpeners[] = {
    {"corvex_open",
     [](const std::string &port) { return corvex_open(port.c_str(), 19200); },
     [](int reader) { return corvex_close(reader); }},
    {"rfInitCom",
     [](const std::string &port) {
         return rfInitCom(0, port.c_str(), 19200) == CORVEX_OK ? 1 : 0;
     },
     [](int) { return rfClosePort(); }},
};

SerialDriver driver(Flags flags, bool on, std::optional<int> timer,
                    bool writable = true) {
    return SerialDriver{flags, on, timer, writable};
}

const Case kCases[] = {
    {"flag_taken", driver(Flags::taken, false, 16),
     driver(Flags::taken, true, 16), 0, driver(Flags::taken, false, 16)},
    {"flag_already_on", driver(Flags::taken, true, 16),
     driver(Flags::taken, true, 16), 0, driver(Flags::taken, true, 16)},
    {"refused_timer_set", driver(Flags::refused, false, 16),
     driver(Flags::refused, false, 1), 0, driver(Flags::refused, false, 16)},
    {"no_flag_timer_set", driver(Flags::none, false, 16),
     driver(Flags::none, false, 1), 0, driver(Flags::none, false, 16)},
    {"timer_already_1", driver(Flags::refused, false, 1),
     driver(Flags::refused, false, 1), 0, driver(Flags::refused, false, 1)},
    {"timer_read_only", driver(Flags::refused, false, 16, false),
     driver(Flags::refused, false, 16, false), 0,
     driver(Flags::refused, false, 16, false)},
    {"timer_moved_since", driver(Flags::refused, false, 16),
     driver(Flags::refused, false, 1), 4, driver(Flags::refused, false, 4)},
    {"neither", driver(Flags::none, false, std::nullopt),
     driver(Flags::none, false, std::nullopt), 0,
     driver(Flags::none, false, std::nullopt)},
};

class LowLatency : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/corvex-latency-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        stop_driver();
        std::filesystem::remove_all(scratch_);
    }
    std::string scratch_;
};

TEST_P(LowLatency, LowersAndRestores) {
    const Case &c = GetParam();
    for (const Opener &opener : kOpeners) {
        SCOPED_TRACE(opener.name);
        ScriptedReader bed({Step::reply(0x15, 0x00)});
        play_driver(bed.port(), c.before, scratch_);
        const int handle = opener.open(bed.port());
        ASSERT_GT(handle, 0);
        EXPECT_EQ(driver_now(), c.open);
        if (c.meddle != 0)
            set_timer(c.meddle);
        EXPECT_EQ(opener.close(handle), CORVEX_OK);
        EXPECT_EQ(driver_now(), c.closed);
        stop_driver();
    }
}

INSTANTIATE_TEST_SUITE_P(Drivers, LowLatency, ::testing::ValuesIn(kCases),
                         [](const auto &each) { return each.param.name; });

// The reader refuses its speed: rfInitCom keeps the port (as it promises)
// with low latency until it is closed; corvex_open holds nothing, and has
// put back what it changed.
TEST(LowLatencyOpenFailure, AFailedOpenPutsBackWhatItChanged) {
    char pattern[] = "/tmp/corvex-latency-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    ScriptedReader bed({Step::reply(0x15, 0x04)});
    const SerialDriver before = driver(Flags::taken, false, 16);
    play_driver(bed.port(), before, pattern);
    EXPECT_EQ(rfInitCom(0, bed.port().c_str(), 19200), CORVEX_ERR_OPEN);
    EXPECT_GT(fd, 0);
    EXPECT_TRUE(driver_now().low_latency);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    EXPECT_EQ(driver_now(), before);
    // corvex_open holds nothing after the same refusal.
    bed.expect(Step::reply(0x15, 0x04));
    EXPECT_EQ(corvex_open(bed.port().c_str(), 19200), CORVEX_ERR_OPEN);
    EXPECT_EQ(driver_now(), before);
    stop_driver();
    std::filesystem::remove_all(pattern);
}

} // namespace
} // namespace linktest
