// signal_storm_test.cpp - a process whose signals arrive every millisecond,
// with a handler installed without SA_RESTART, so that every blocking call
// is cut short. Each exchange whose wait is interrupted must end with -7 and
// leave cReceBuf alone; once the storm is over the next exchange must be as
// clean as if it had never happened.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstring>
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

std::atomic<unsigned long> g_ticks{0};

void tick(int) {
    g_ticks.fetch_add(1, std::memory_order_relaxed);
}

// A 1 ms interval timer for the lifetime of the object.
class SignalStorm {
  public:
    SignalStorm() {
        struct sigaction sa {};
        sa.sa_handler = tick;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = 0; // no SA_RESTART: interrupted calls fail with EINTR
        sigaction(SIGALRM, &sa, &old_action_);
        const itimerval every_ms{{0, 1000}, {0, 1000}};
        setitimer(ITIMER_REAL, &every_ms, &old_timer_);
    }
    ~SignalStorm() {
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &old_action_, nullptr);
    }

  private:
    struct sigaction old_action_ {};
    itimerval old_timer_{};
};

constexpr int kInterrupted = 50;
// The wait for a reply gives up after 3 s 500 us.
constexpr double kWait = 3.0;

TEST(SignalStorm, EveryInterruptedWaitFailsAndTheNextExchangeIsClean) {
    // rfBeep gets no reply: only a signal can end its wait early. The
    // antenna command is answered as usual.
    Faults faults;
    faults.add(Fault::no_reply().on(0x1D));
    SimProcess sim(faults);
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), CORVEX_OK);
    unsigned char before[sizeof cReceBuf];
    std::memcpy(before, cReceBuf, sizeof before);

    int link_failures = 0;
    int changed = 0;
    int timed_out = 0;
    {
        SignalStorm storm;
        for (int i = 0; i < kInterrupted; ++i) {
            CallCost cost;
            link_failures += measure([] { return rfBeep(0, 0x0A); }, cost) ==
                             CORVEX_ERR_LINK;
            changed += std::memcmp(cReceBuf, before, sizeof before) != 0;
            // Ended by the signal, not by the wait running out.
            timed_out += cost.wall >= kWait;
        }
    }
    EXPECT_EQ(link_failures, kInterrupted);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(timed_out, 0) << "interrupted waits were resumed";
    EXPECT_GE(g_ticks.load(), static_cast<unsigned long>(kInterrupted))
        << "the storm did not reach the waits";
    RecordProperty("signals", std::to_string(g_ticks.load()));

    EXPECT_EQ(rfAntennaSta(0, 1), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], 0x05);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);

    // After a failed exchange the next call first lets the line settle, and
    // the storm ends that wait too, before anything is sent: the first
    // request went out, later ones only where a settling wait got through.
    // Whatever went out went out whole.
    const auto report = sim.finish();
    ASSERT_GE(report.requests.size(), 3u);
    ASSERT_LE(report.requests.size(), 2u + kInterrupted);
    for (std::size_t i = 1; i + 1 < report.requests.size(); ++i) {
        EXPECT_EQ(report.requests[i].code, 0x1D);
        EXPECT_EQ(report.requests[i].payload, corvex::sim::Bytes{0x0A});
    }
    EXPECT_EQ(report.requests.back().code, 0x05);
    EXPECT_EQ(report.refused_frames, 0u);
}

// With replies coming, a storm may cut any wait short, but whatever each
// call returns is a documented result, and once the line is quiet after the
// storm every exchange gets its own reply.
TEST(SignalStorm, AnsweredExchangesUnderTheStormEndInDocumentedResults) {
    SimProcess sim;
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), CORVEX_OK);
    int undocumented = 0;
    int interrupted = 0;
    {
        SignalStorm storm;
        for (int i = 0; i < 500; ++i) {
            const int r = rfBeep(0, 0x0A);
            undocumented += r != CORVEX_OK && r != CORVEX_ERR_LINK;
            interrupted += r == CORVEX_ERR_LINK;
        }
    }
    EXPECT_EQ(undocumented, 0);
    RecordProperty("interrupted", std::to_string(interrupted));
    // A reply to the last interrupted request may still be on its way; the
    // next exchange lets the line settle first and must get its own reply.
    EXPECT_EQ(rfAntennaSta(0, 1), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], 0x05) << "a stale reply was taken";
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], 0x1D) << "the replies stayed shifted";
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

} // namespace
