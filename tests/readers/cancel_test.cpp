// cancel_test.cpp - corvex_cancel ends a wait that only the 3 s time-out
// would otherwise end: called from another thread, and from a signal handler
// running on a thread other than the waiting one (so that the signal itself
// cannot be what ends the wait). The cancelled call returns -7 at once, the
// next call on that reader gets its own reply, and a second reader, busy at
// the same moment, does not notice. A forked child calling on what it
// inherited takes none of the parent's cancels.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <ostream>
#include <string>
#include <thread>

#include "bed.hpp"
#include "corvex.h"
#include "sim_process.hpp"

namespace {

using corvex::faults::SimProcess;
using corvex::sim::Fault;
using corvex::sim::Faults;
using namespace corvex::readers_test;
using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_cancel_number = 0;

void cancel_on_signal(int) {
    corvex_cancel(g_cancel_number);
}

// The signal handler for the lifetime of the object.
class CancelOnSignal {
  public:
    CancelOnSignal() {
        struct sigaction sa {};
        sa.sa_handler = cancel_on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGUSR1, &sa, &old_);
    }
    ~CancelOnSignal() { sigaction(SIGUSR1, &old_, nullptr); }
    CancelOnSignal(const CancelOnSignal &) = delete;
    CancelOnSignal &operator=(const CancelOnSignal &) = delete;

  private:
    struct sigaction old_ {};
};

bool felica_answers(int icdev, int k) {
    const Answer a = felica(icdev);
    return a.result == CORVEX_OK && a.idm == felica_idm(k);
}

// Which reader waits, the number the cancel names it by, and where the
// cancel comes from.
struct Case {
    const char *name;
    bool opened;      // the waiter is an opened reader, else the default port
    int default_name; // the number naming the default port
    bool from_signal;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class Cancel : public ::testing::TestWithParam<Case> {};

TEST_P(Cancel, EndsTheWaitReadersGoOn) {
    const Case c = GetParam();
    // The waiter's reader never answers the buzzer; the bystander's reader
    // answers everything.
    SimProcess silent(Faults().add(Fault::no_reply().on(0x1D)), cards(0));
    SimProcess busy({}, cards(1));
    SimProcess &default_sim = c.opened ? busy : silent;
    SimProcess &opened_sim = c.opened ? silent : busy;
    ASSERT_EQ(rfInitCom(0, default_sim.port().c_str(), 19200), CORVEX_OK);
    const int opened = corvex_open(opened_sim.port().c_str(), 19200);
    ASSERT_GT(opened, 0);
    const int waiter = c.opened ? opened : 0;
    const int bystander = c.opened ? 0 : opened;
    const int cancel_number = c.opened ? opened : c.default_name;

    std::atomic<pid_t> waiter_tid{0};
    std::atomic<bool> waiter_done{false};
    int waited = 0;
    Clock::time_point returned_at;
    std::thread waiting([&] {
        // Blocked here, the signal runs its handler on the main thread and
        // cannot interrupt this wait.
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        waiter_tid.store(gettid());
        waited = rfBeep(waiter, 0x0A);
        returned_at = Clock::now();
        waiter_done.store(true);
    });
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::thread bystanding([&] {
        while (!stop.load()) {
            (felica_answers(bystander, 1) ? answered : wrong).fetch_add(1);
        }
    });
    // Until `more` further exchanges on the bystander are answered (or one
    // failed, or, with `while_waiting`, the waiter is done).
    const auto bystander_makes = [&](int more, bool while_waiting) {
        const int until = answered.load() + more;
        while (answered.load() < until && wrong.load() == 0 &&
               !(while_waiting && waiter_done.load())) {
            std::this_thread::yield();
        }
    };

    while (waiter_tid.load() == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(waits_for_its_port(waiter_tid.load()));
    bystander_makes(20, true);
    EXPECT_FALSE(waiter_done.load())
        << "the bystander's exchanges waited for the waiter's";
    const auto cancelled_at = Clock::now();
    if (c.from_signal) {
        const CancelOnSignal handler;
        g_cancel_number = cancel_number;
        raise(SIGUSR1);
    } else {
        EXPECT_EQ(corvex_cancel(cancel_number), CORVEX_OK);
    }
    waiting.join();
    const std::chrono::duration<double, std::milli> took =
        returned_at - cancelled_at;
    bystander_makes(10, false);
    stop.store(true);
    bystanding.join();

    EXPECT_EQ(waited, CORVEX_ERR_LINK);
    // The wait would run for 3 s; only the cancel ends it this early.
    EXPECT_LT(took.count(), 1000.0);
    RecordProperty("cancel_to_return_ms", std::to_string(took.count()));
    EXPECT_EQ(wrong.load(), 0);

    // The cancelled reader answers its next call with that call's reply;
    // a cancel while no call is in progress changes nothing later.
    EXPECT_TRUE(felica_answers(waiter, 0));
    EXPECT_EQ(corvex_cancel(cancel_number), CORVEX_OK);
    EXPECT_TRUE(felica_answers(waiter, 0));
    EXPECT_TRUE(felica_answers(bystander, 1));

    EXPECT_EQ(corvex_close(opened), CORVEX_OK);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    const auto report = silent.finish();
    ASSERT_EQ(report.requests.size(), 4u); // line speed, buzzer, 2 FeliCa
    EXPECT_EQ(report.requests[1].code, 0x1D);
    EXPECT_EQ(report.refused_frames, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, Cancel,
    ::testing::Values(Case{"DefaultPortFromThread", false, 0, false},
                      Case{"UnknownNumberFromHandler", false, INT_MAX, true},
                      Case{"OpenedReaderFromThread", true, 0, false},
                      Case{"OpenedReaderFromHandler", true, 0, true}),
    [](const auto &which) { return which.param.name; });

// The child goes on calling on the default port it inherited while the
// parent's waits are cancelled, one cancel each: were the child still
// waiting on the inherited port, it would take some of them and the
// parent's wait would run on to its time-out.
TEST(CancelAfterFork, EveryCancelEndsTheParentsWait) {
    SimProcess silent(Faults().add(Fault::no_reply().on(0x1D)), cards(0));
    ASSERT_EQ(rfInitCom(0, silent.port().c_str(), 19200), CORVEX_OK);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(stop[1]);
        bool forgotten = true;
        pollfd done{stop[0], POLLIN, 0};
        while (poll(&done, 1, 0) == 0) {
            forgotten = forgotten && rfBeep(0, 0x0A) == CORVEX_ERR_NO_PORT;
        }
        _exit(forgotten ? 0 : 1);
    }
    close(stop[0]);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::atomic<pid_t> waiter_tid{0};
        int waited = 0;
        int reason = CORVEX_REASON_NONE;
        std::thread waiting([&] {
            waiter_tid.store(gettid());
            waited = rfBeep(0, 0x0A);
            reason = corvex_last_error(0);
        });
        while (waiter_tid.load() == 0) {
            std::this_thread::yield();
        }
        EXPECT_TRUE(waits_for_its_port(waiter_tid.load()));
        EXPECT_EQ(corvex_cancel(0), CORVEX_OK);
        waiting.join();
        EXPECT_EQ(waited, CORVEX_ERR_LINK);
        EXPECT_EQ(reason, CORVEX_REASON_CANCELLED);
    }
    close(stop[1]);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

} // namespace
