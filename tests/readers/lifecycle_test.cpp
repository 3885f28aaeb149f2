// lifecycle_test.cpp - readers from open to close: what a number addresses
// (its reader while open, -4 once closed, the default port for 0 and for any
// number never handed out), numbers never coming back, a close that ends a
// wait in progress, closes of numbers that name nothing, a forked child that
// has none of its parent's readers (also when the fork comes during an
// exchange), ports refused because this process already holds them, the
// CORVEX_MAX_READERS limit, and a reader opened again by corvex_reopen.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bed.hpp"
#include "corvex.h"
#include "sim_process.hpp"

namespace {

using corvex::faults::SimProcess;
using corvex::sim::Fault;
using corvex::sim::Faults;
using namespace corvex::readers_test;

// Reader `icdev` answers, and with the cards of simulator k.
void expect_answers_as(int icdev, int k) {
    const Answer a = felica(icdev);
    EXPECT_EQ(a.result, CORVEX_OK) << "icdev " << icdev;
    EXPECT_EQ(a.idm, felica_idm(k)) << "icdev " << icdev;
}

// Every call with `icdev` gives -4.
void expect_no_port(int icdev) {
    unsigned char byte = 0;
    unsigned char frame[CORVEX_SEND_BUF_SIZE];
    int length = 0;
    EXPECT_EQ(felica(icdev).result, CORVEX_ERR_NO_PORT);
    EXPECT_EQ(rfBeep(icdev, 1), CORVEX_ERR_NO_PORT);
    EXPECT_EQ(corvex_last_status(icdev, &byte), CORVEX_ERR_NO_PORT);
    EXPECT_EQ(corvex_last_request(icdev, frame, &length), CORVEX_ERR_NO_PORT);
    EXPECT_EQ(corvex_last_reply(icdev, frame, &length), CORVEX_ERR_NO_PORT);
}

std::size_t requests_seen(SimProcess &sim) {
    return sim.finish().requests.size();
}

TEST(Numbers, NeverComeBackAndUnknownOnesAddressTheDefaultPort) {
    SimProcess default_sim({}, cards(0));
    SimProcess reader_sim({}, cards(1));
    ASSERT_EQ(rfInitCom(0, default_sim.port().c_str(), 19200), CORVEX_OK);
    const int first = corvex_open(reader_sim.port().c_str(), 19200);
    ASSERT_GE(first, 1);
    expect_answers_as(first, 1);
    ASSERT_EQ(corvex_close(first), CORVEX_OK);
    expect_no_port(first);

    // The same port again: a new number; the old one still names nothing.
    const int second = corvex_open(reader_sim.port().c_str(), 19200);
    ASSERT_GT(second, first);
    expect_answers_as(second, 1);
    expect_no_port(first);

    // An opened reader's calls leave the default port's frames alone.
    unsigned char send[sizeof cSendBuf];
    unsigned char receive[sizeof cReceBuf];
    std::memcpy(send, cSendBuf, sizeof send);
    std::memcpy(receive, cReceBuf, sizeof receive);
    expect_answers_as(second, 1);
    EXPECT_EQ(std::memcmp(send, cSendBuf, sizeof send), 0);
    EXPECT_EQ(std::memcmp(receive, cReceBuf, sizeof receive), 0);

    // 0 and every number never handed out: the default port, through fd,
    // cSendBuf and cReceBuf as always.
    const Uid idm = felica_idm(0);
    for (const int unknown :
         {0, -1, -second, INT_MIN, second + 1, second + 1000, INT_MAX}) {
        ASSERT_EQ(rfBeep(0, 1), CORVEX_OK);
        ASSERT_EQ(cReceBuf[3], 0x1D);
        expect_answers_as(unknown, 0);
        EXPECT_EQ(cReceBuf[3], 0x81) << unknown;
        EXPECT_TRUE(std::equal(idm.begin(), idm.end(), cReceBuf + 5))
            << unknown;
        unsigned char reply[CORVEX_RECE_BUF_SIZE];
        int length = 0;
        EXPECT_EQ(corvex_last_reply(unknown, reply, &length), CORVEX_OK);
        EXPECT_EQ(length, 14) << unknown; // 8 bytes of IDm and 6 of framing
        EXPECT_EQ(std::memcmp(reply, cReceBuf, 14), 0) << unknown;
    }
    EXPECT_EQ(corvex_close(second), CORVEX_OK);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// Taking the port away from a reader a call waits on: corvex_close of an
// opened reader; rfClosePort, closePort(fd) or rfInitCom elsewhere for the
// default port.
enum class Away : std::uint8_t {
    corvex_close,
    rf_close_port,
    close_port,
    reopen_elsewhere
};

struct AwayCase {
    const char *name;
    Away how;
};

void PrintTo(const AwayCase &c, std::ostream *os) {
    *os << c.name;
}

class PortTakenAway : public ::testing::TestWithParam<AwayCase> {};

TEST_P(PortTakenAway, EndsTheWaitFirst) {
    const AwayCase c = GetParam();
    SimProcess sim(Faults().add(Fault::no_reply().on(0x1D)), cards(0));
    SimProcess elsewhere({}, cards(1));
    const bool opened = c.how == Away::corvex_close;
    const int icdev = open_reader(opened, sim.port());
    ASSERT_GE(icdev, 0);
    std::atomic<pid_t> tid{0};
    int waited = 0;
    std::thread waiting([&] {
        tid.store(gettid());
        waited = rfBeep(icdev, 0x0A);
    });
    while (tid.load() == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(waits_for_its_port(tid.load()));
    const auto taking = std::chrono::steady_clock::now();
    switch (c.how) {
    case Away::corvex_close:
        EXPECT_EQ(corvex_close(icdev), CORVEX_OK);
        break;
    case Away::rf_close_port:
        EXPECT_EQ(rfClosePort(), CORVEX_OK);
        break;
    case Away::close_port:
        EXPECT_EQ(closePort(fd), CORVEX_OK);
        break;
    case Away::reopen_elsewhere:
        EXPECT_EQ(rfInitCom(0, elsewhere.port().c_str(), 19200), CORVEX_OK);
        break;
    }
    waiting.join();
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - taking;
    EXPECT_EQ(waited, CORVEX_ERR_LINK);
    EXPECT_LT(took.count(), 1.0) << "the port change waited out the time-out";
    if (opened) {
        expect_no_port(icdev);
    } else if (c.how == Away::reopen_elsewhere) {
        expect_answers_as(0, 1);
        EXPECT_EQ(rfClosePort(), CORVEX_OK);
    } else {
        EXPECT_EQ(fd, 0);
        EXPECT_EQ(felica(0).result, CORVEX_ERR_NO_PORT);
    }
    // Nothing went out on the old line after the change: the line speed and
    // the buzzer.
    EXPECT_EQ(requests_seen(sim), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Readers, PortTakenAway,
    ::testing::Values(AwayCase{"CorvexClose", Away::corvex_close},
                      AwayCase{"RfClosePort", Away::rf_close_port},
                      AwayCase{"ClosePortOfFd", Away::close_port},
                      AwayCase{"RfInitComElsewhere", Away::reopen_elsewhere}),
    [](const auto &which) { return which.param.name; });

TEST(Close, NumbersThatNameNoReaderAreHarmless) {
    SimProcess default_sim({}, cards(0));
    SimProcess reader_sim({}, cards(1));
    ASSERT_EQ(rfInitCom(0, default_sim.port().c_str(), 19200), CORVEX_OK);
    const int port = fd;
    const int opened = corvex_open(reader_sim.port().c_str(), 19200);
    ASSERT_GT(opened, 0);
    for (const int unknown : {0, -1, INT_MIN, opened + 1, INT_MAX}) {
        EXPECT_EQ(corvex_close(unknown), CORVEX_OK) << unknown;
        EXPECT_EQ(fd, port);
        expect_answers_as(0, 0);
        expect_answers_as(opened, 1);
    }
    EXPECT_EQ(corvex_close(opened), CORVEX_OK);
    EXPECT_EQ(corvex_close(opened), CORVEX_OK); // closed already
    expect_no_port(opened);
    EXPECT_EQ(fd, port);
    expect_answers_as(0, 0);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

// Runs `child` in a forked child; its exit status, or -1 when it did not
// end within ten seconds (then it is killed: a lock it inherited held).
int in_child(const std::function<bool()> &child) {
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(child() ? 0 : 1);
    }
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// What a forked child must find: none of its parent's readers (every call
// on them -4 at once, fd 0, the reason saying so), the parent's devices
// still locked by the parent, another device free to open, closes that
// change nothing of the parent's (the inherited port's number is closed in
// the child already).
bool forgets_the_parents_readers(int opened, int parents_port,
                                 const std::string &parents,
                                 const std::string &other) {
    unsigned char byte = 0;
    const bool none = fd == 0 && felica(0).result == CORVEX_ERR_NO_PORT &&
                      corvex_last_error(0) == CORVEX_REASON_NO_PORT &&
                      felica(opened).result == CORVEX_ERR_NO_PORT &&
                      corvex_last_status(opened, &byte) == CORVEX_ERR_NO_PORT;
    const bool locked =
        corvex_open(parents.c_str(), 19200) == CORVEX_ERR_OPEN &&
        rfInitCom(0, parents.c_str(), 19200) == CORVEX_ERR_OPEN;
    const int mine = corvex_open(other.c_str(), 19200);
    const bool free = mine > opened && felica(mine).result == CORVEX_OK &&
                      corvex_close(mine) == CORVEX_OK;
    const bool closes = corvex_close(opened) == CORVEX_OK &&
                        rfClosePort() == CORVEX_OK &&
                        closePort(parents_port) == 1;
    return none && locked && free && closes;
}

// Both processes go on calling: the child never reaches the parent's
// readers, so every reply the parent gets is its own, and each simulator
// sees only the parent's requests.
TEST(Fork, TheChildHasNoneOfTheParentsReaders) {
    SimProcess default_sim({}, cards(0));
    SimProcess reader_sim({}, cards(1));
    SimProcess other_sim({}, cards(2));
    ASSERT_EQ(rfInitCom(0, default_sim.port().c_str(), 19200), CORVEX_OK);
    const int opened = corvex_open(reader_sim.port().c_str(), 19200);
    ASSERT_GT(opened, 0);
    const int parents_port = fd;
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0};
    std::thread parent([&] {
        while (!stop.load()) {
            expect_answers_as(0, 0);
            expect_answers_as(opened, 1);
            calls.fetch_add(1);
        }
    });
    EXPECT_EQ(in_child([&] {
                  return forgets_the_parents_readers(opened, parents_port,
                                                     default_sim.port(),
                                                     other_sim.port());
              }),
              0);
    stop.store(true);
    parent.join();
    expect_answers_as(0, 0);
    expect_answers_as(opened, 1);
    EXPECT_EQ(corvex_close(opened), CORVEX_OK);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    // The line speed, then one FeliCa read per round and the last one.
    const std::size_t reads = static_cast<std::size_t>(calls.load()) + 1;
    EXPECT_EQ(requests_seen(default_sim), 1 + reads);
    EXPECT_EQ(requests_seen(reader_sim), 1 + reads);
}

// A fork while a parent thread waits inside an exchange, holding that
// reader's lock: the child's own calls on it must not wait for a lock no
// thread of the child will ever release.
TEST(Fork, DuringAnExchangeLeavesTheChildNoLockedReader) {
    SimProcess silent(Faults().add(Fault::no_reply().on(0x1D)), cards(0));
    SimProcess other_sim({}, cards(2));
    ASSERT_EQ(rfInitCom(0, silent.port().c_str(), 19200), CORVEX_OK);
    std::atomic<pid_t> waiter_tid{0};
    int waited = 0;
    std::thread waiting([&] {
        waiter_tid.store(gettid());
        waited = rfBeep(0, 0x0A);
    });
    while (waiter_tid.load() == 0) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(waits_for_its_port(waiter_tid.load()));
    EXPECT_EQ(in_child([&] {
                  return rfClosePort() == CORVEX_OK &&
                         rfBeep(0, 0x0A) == CORVEX_ERR_NO_PORT &&
                         rfInitCom(0, other_sim.port().c_str(), 19200) ==
                             CORVEX_OK &&
                         felica(0).result == CORVEX_OK &&
                         rfClosePort() == CORVEX_OK;
              }),
              0);
    EXPECT_EQ(corvex_cancel(0), CORVEX_OK);
    waiting.join();
    EXPECT_EQ(waited, CORVEX_ERR_LINK);
    expect_answers_as(0, 0);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

TEST(Open, PortsThisProcessHoldsAreRefusedAndNothingChanges) {
    SimProcess default_sim({}, cards(0));
    SimProcess reader_sim({}, cards(1));
    SimProcess free_sim({}, cards(2));
    ASSERT_EQ(rfInitCom(0, default_sim.port().c_str(), 19200), CORVEX_OK);
    const int port = fd;
    const int opened = corvex_open(reader_sim.port().c_str(), 19200);
    ASSERT_GT(opened, 0);

    EXPECT_EQ(corvex_open(default_sim.port().c_str(), 19200), CORVEX_ERR_OPEN);
    EXPECT_EQ(corvex_open(reader_sim.port().c_str(), 19200), CORVEX_ERR_OPEN);
    EXPECT_EQ(openCom(reader_sim.port().c_str(), 19200, 8, 1, 'N'), 0);
    EXPECT_EQ(fd, port);
    expect_answers_as(0, 0);
    expect_answers_as(opened, 1);
    // Speeds the reader has no code for open nothing at all.
    EXPECT_EQ(corvex_open(free_sim.port().c_str(), 2400), CORVEX_ERR_PARAM);
    EXPECT_EQ(corvex_open(free_sim.port().c_str(), 4800), CORVEX_ERR_PARAM);
    EXPECT_EQ(corvex_open("/nonexistent/corvex-port", 19200), CORVEX_ERR_OPEN);
    const int third = corvex_open(free_sim.port().c_str(), 19200);
    EXPECT_GT(third, opened);
    expect_answers_as(third, 2);

    // rfInitCom on an opened reader's port lets go of the default port, as
    // any failed rfInitCom does, and leaves the reader alone.
    EXPECT_EQ(rfInitCom(0, reader_sim.port().c_str(), 19200), CORVEX_ERR_OPEN);
    EXPECT_EQ(fd, 0);
    expect_answers_as(opened, 1);

    EXPECT_EQ(corvex_close(opened), CORVEX_OK);
    EXPECT_EQ(corvex_close(third), CORVEX_OK);
    // Each simulator saw its line speed and the FeliCa reads, nothing of the
    // refused opens.
    EXPECT_EQ(requests_seen(default_sim), 2u);
    EXPECT_EQ(requests_seen(reader_sim), 3u);
    EXPECT_EQ(requests_seen(free_sim), 2u);
}

// A reader whose device went away and came back behind the same stable
// name (a symbolic link re-pointed, as udev does for /dev/serial/by-id):
// corvex_reopen brings it back under its number, for the default port and
// an opened reader alike; while the device is away it fails once per call
// and leaves the number holding no port; a closed number stays closed.
TEST(Reopen, TheSameNumberOnTheDeviceThatCameBack) {
    char dir_template[] = "/tmp/corvex-reopen-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::string dir = dir_template;
    for (const bool opened : {true, false}) {
        SCOPED_TRACE(opened ? "corvex_open" : "rfInitCom");
        const std::string link = dir + (opened ? "/opened" : "/default");
        auto first = std::make_unique<SimProcess>(Faults{}, cards(0));
        ASSERT_EQ(symlink(first->port().c_str(), link.c_str()), 0);
        const int icdev = open_reader(opened, link);
        ASSERT_GE(icdev, 0);
        expect_answers_as(icdev, 0);

        first.reset(); // unplugged: the link names nothing
        ASSERT_EQ(unlink(link.c_str()), 0);
        EXPECT_NE(felica(icdev).result, CORVEX_OK);
        EXPECT_EQ(corvex_reopen(icdev), CORVEX_ERR_OPEN);
        EXPECT_EQ(corvex_last_error(icdev), CORVEX_REASON_OPEN_FAILED);
        EXPECT_EQ(felica(icdev).result, CORVEX_ERR_NO_PORT);

        SimProcess second({}, cards(1)); // plugged back
        ASSERT_EQ(symlink(second.port().c_str(), link.c_str()), 0);
        EXPECT_EQ(corvex_reopen(icdev), CORVEX_OK);
        expect_answers_as(icdev, 1);
        EXPECT_EQ(corvex_reopen(icdev), CORVEX_OK); // on a live device too
        expect_answers_as(icdev, 1);
        if (opened) {
            EXPECT_EQ(corvex_close(icdev), CORVEX_OK);
            EXPECT_EQ(corvex_reopen(icdev), CORVEX_ERR_NO_PORT);
        } else {
            EXPECT_EQ(rfClosePort(), CORVEX_OK);
        }
        ASSERT_EQ(unlink(link.c_str()), 0);
        // The line speed at each open, a FeliCa read after each.
        EXPECT_EQ(requests_seen(second), 4u);
    }
    rmdir(dir.c_str());
}

TEST(Open, AtMostMaxReadersAtOnce) {
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int k = 0; k <= CORVEX_MAX_READERS; ++k) {
        sims.push_back(std::make_unique<SimProcess>(Faults{}, cards(k)));
    }
    std::vector<int> numbers;
    for (int k = 0; k < CORVEX_MAX_READERS; ++k) {
        numbers.push_back(corvex_open(
            sims[static_cast<std::size_t>(k)]->port().c_str(), 19200));
        ASSERT_GT(numbers.back(), 0) << k;
    }
    const std::string &last = sims.back()->port();
    EXPECT_EQ(corvex_open(last.c_str(), 19200), CORVEX_ERR_OPEN);
    for (int k = 0; k < CORVEX_MAX_READERS; ++k) {
        expect_answers_as(numbers[static_cast<std::size_t>(k)], k);
    }
    // One closed, one more fits.
    EXPECT_EQ(corvex_close(numbers.front()), CORVEX_OK);
    const int one_more = corvex_open(last.c_str(), 19200);
    ASSERT_GT(one_more, numbers.back());
    expect_answers_as(one_more, CORVEX_MAX_READERS);
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(corvex_close(numbers[i]), CORVEX_OK);
    }
    EXPECT_EQ(corvex_close(one_more), CORVEX_OK);
    // The refused open sent nothing.
    EXPECT_EQ(requests_seen(*sims.back()), 2u);
}

} // namespace
