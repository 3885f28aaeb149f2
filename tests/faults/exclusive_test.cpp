// exclusive_test.cpp - two processes and one reader. The second process
// must be refused the port while the first holds it (the two would take
// each other's replies), must not disturb the first's exchanges by trying,
// and must get the port once the first has let go.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "corvex.h"
#include "sim_process.hpp"

namespace {

using corvex::faults::SimProcess;

// Exit codes of the second process: which step went wrong.
enum Step : int {
    ok = 0,
    open_not_refused = 10,
    init_not_refused = 11,
    port_kept = 12,
    not_told = 13,
    init_after_release = 14,
    exchange_after_release = 15,
};

// The second process. It inherits a copy of the first one's library state
// (its `fd` included), as a forked child of a library user does.
[[noreturn]] void second_process(const char *port, int tell, int wait) {
    int step = ok;
    const int opened = openCom(port, 19200, 8, 1, 'N');
    if (opened != 0) {
        step = open_not_refused;
    } else if (rfInitCom(0, port, 19200) != CORVEX_ERR_OPEN) {
        step = init_not_refused;
    } else if (fd != 0) {
        step = port_kept;
    }
    char byte = 't';
    (void)!write(tell, &byte, 1);
    if (step == ok && read(wait, &byte, 1) != 1) {
        step = not_told;
    }
    if (step == ok && rfInitCom(0, port, 19200) != CORVEX_OK) {
        step = init_after_release;
    } else if (step == ok && rfBeep(0, 0x0A) != CORVEX_OK) {
        step = exchange_after_release;
    }
    (void)rfClosePort();
    _exit(step);
}

TEST(ExclusiveAccess, SecondProcessIsRefusedUntilTheFirstCloses) {
    SimProcess sim;
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), CORVEX_OK);
    int to_parent[2];
    int to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(to_parent[0]);
        close(to_child[1]);
        second_process(sim.port().c_str(), to_parent[1], to_child[0]);
    }
    close(to_parent[1]);
    close(to_child[0]);

    char byte = 0;
    ASSERT_EQ(read(to_parent[0], &byte, 1), 1);
    // The refused attempt left the first process's line as it was.
    EXPECT_EQ(rfBeep(0, 0x0A), CORVEX_OK);
    EXPECT_EQ(cReceBuf[3], 0x1D);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    byte = 'c';
    ASSERT_EQ(write(to_child[1], &byte, 1), 1);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), ok);
    close(to_parent[0]);
    close(to_child[1]);

    // Line speed and beep from the first process, then the same from the
    // second once it had the port.
    const auto report = sim.finish();
    ASSERT_EQ(report.requests.size(), 4u);
    EXPECT_EQ(report.requests[2].code, 0x15);
    EXPECT_EQ(report.requests[3].code, 0x1D);
}

} // namespace
