// hammer_test.cpp - many threads, many exchanges: three readers (the default
// port and two opened ones, each on a simulator with cards of its own) under
// four threads calling mixed commands at random, and one reader under four
// threads at once. Every reply must be the one for its reader and its
// request, every request must reach its simulator whole and once, and
// opening, hammering and closing over and over must not grow the process.
// Last, ports opened, closed and cancelled from several threads at once
// (the ThreadSanitizer build runs these too).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "bed.hpp"
#include "corvex.h"
#include "sim_process.hpp"

namespace {

using corvex::faults::open_descriptors;
using corvex::faults::resident_pages;
using corvex::faults::SimProcess;
using namespace corvex::readers_test;

// A reader as the threads see it: the number to pass and the simulator
// behind it.
struct Target {
    int icdev = 0;
    int k = 0;
};

// Every test thread allocates nothing in its loop, so that the memory
// measured around the rounds is the library's.
struct Xorshift {
    std::uint32_t state;
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

constexpr int kCommands = 7;

bool same(const unsigned char *got, const std::uint8_t *want, std::size_t n) {
    return std::memcmp(got, want, n) == 0;
}

// One exchange of kind `pick % kCommands` on `t`; true when its result and
// its data are exactly what t's simulator answers to that very request.
bool checked_exchange(const Target &t, std::uint32_t pick) {
    unsigned char out[CORVEX_MAX_REPLY_DATA];
    std::memset(out, 0xEE, sizeof out);
    unsigned char n = 0;
    const Uid uid = tag_uid(t.k);
    const auto first = static_cast<int>((pick >> 4) % kBlocks);
    const auto count = static_cast<int>(
        (pick >> 8) % static_cast<std::uint32_t>(kBlocks - first));
    switch (pick % kCommands) {
    case 0: // inventory: flags byte, then the tag's UID
        return ISO15693Inventory(t.icdev, out, &n) == CORVEX_OK && n == 9 &&
               out[0] == 0 && same(out + 1, uid.data(), uid.size());
    case 1: { // blocks first .. first + count, as prepare() wrote them
        if (ISO15693Read(t.icdev, kAddressed, uid.data(),
                         static_cast<unsigned char>(first),
                         static_cast<unsigned char>(count), out,
                         &n) != CORVEX_OK ||
            n != 4 * (count + 1)) {
            return false;
        }
        for (int b = 0; b <= count; ++b) {
            const Block want = block(t.k, first + b);
            if (!same(out + 4 * b, want.data(), want.size())) {
                return false;
            }
        }
        return true;
    }
    case 2: { // the FeliCa card's IDm
        const Uid idm = felica_idm(t.k);
        return rfFelicaGetUid(t.icdev, out, &n) == CORVEX_OK && n == 8 &&
               same(out, idm.data(), idm.size());
    }
    case 3: // system information: 0f, UID, DSFID, AFI, blocks - 1, ...
        return ISO15693GetSystemInformation(t.icdev, kAddressed, uid.data(),
                                            out, &n) == CORVEX_OK &&
               n == 14 && out[0] == 0x0F &&
               same(out + 1, uid.data(), uid.size()) && out[11] == kBlocks - 1;
    case 4: { // another simulator's tag is not in this field: status 1
        const Uid other = tag_uid(t.k + 1);
        return ISO15693Read(t.icdev, kAddressed, other.data(), 0, 0, out, &n) ==
                   CORVEX_ERR_STATUS &&
               out[0] == 0xEE;
    }
    case 5: // past the last block: status 4
        return ISO15693Read(t.icdev, kAddressed, uid.data(), kBlocks - 1, 1,
                            out, &n) == CORVEX_ERR_STATUS &&
               out[0] == 0xEE;
    default:
        return rfBeep(t.icdev, static_cast<unsigned char>(pick)) == CORVEX_OK;
    }
}

// What one thread did: exchanges per simulator, the wrong ones, and the
// ones it never got to because the calls took far too long.
struct Tally {
    std::array<int, 3> made{};
    int wrong = 0;
    int left = 0;
};

// Failed exchanges after which every thread of a round stops: a reader
// that stopped answering makes each exchange wait out its bound, and
// going on would only reach the test's time-out more slowly.
constexpr int kStopAfterFailures = 8;

void hammer(const std::vector<Target> &targets, int exchanges,
            std::uint32_t seed, std::atomic<int> &failures, Tally &tally) {
    Xorshift rng{seed};
    for (int i = 0; i < exchanges; ++i) {
        if (failures.load() >= kStopAfterFailures) {
            tally.left = exchanges - i;
            return;
        }
        const Target &t = targets[rng.next() % targets.size()];
        if (!checked_exchange(t, rng.next())) {
            ++tally.wrong;
            ++failures;
        }
        ++tally.made[static_cast<std::size_t>(t.k)];
    }
}

// Runs `threads` threads hammering `targets`; adds their tallies to `sum`.
// However slow the machine, every exchange is made: each is bounded by the
// library, and a round whose exchanges keep failing is cut short.
void hammer_from(int threads, const std::vector<Target> &targets, int exchanges,
                 Tally &sum) {
    std::atomic<int> failures{0};
    std::vector<Tally> tallies(static_cast<std::size_t>(threads));
    std::vector<std::thread> running;
    for (int i = 0; i < threads; ++i) {
        running.emplace_back(hammer, std::cref(targets), exchanges,
                             0x9E3779B9u * static_cast<std::uint32_t>(i + 1),
                             std::ref(failures),
                             std::ref(tallies[static_cast<std::size_t>(i)]));
    }
    for (std::thread &t : running) {
        t.join();
    }
    for (const Tally &t : tallies) {
        sum.wrong += t.wrong;
        sum.left += t.left;
        for (std::size_t k = 0; k < sum.made.size(); ++k) {
            sum.made[k] += t.made[k];
        }
    }
}

void expect_line(SimProcess &sim, int requests) {
    const corvex::faults::LineReport report = sim.finish();
    EXPECT_EQ(report.requests.size(), static_cast<std::size_t>(requests));
    EXPECT_EQ(report.refused_frames, 0u);
}

TEST(Hammer, MixedCommandsOnThreeReadersFromFourThreads) {
    SimProcess sims[3] = {SimProcess({}, cards(0)), SimProcess({}, cards(1)),
                          SimProcess({}, cards(2))};
    ASSERT_EQ(rfInitCom(0, sims[0].port().c_str(), 19200), CORVEX_OK);
    ASSERT_EQ(prepare(0, 0), CORVEX_OK);
    Tally sum;
    int opens = 0;
    // One round: open the two readers, hammer all three, close the two.
    const auto round = [&](int exchanges_per_thread) {
        std::vector<Target> targets = {{0, 0}};
        for (int k = 1; k <= 2; ++k) {
            const int number = corvex_open(sims[k].port().c_str(), 19200);
            ASSERT_GT(number, 0);
            ASSERT_EQ(prepare(number, k), CORVEX_OK);
            targets.push_back({number, k});
        }
        ++opens;
        hammer_from(4, targets, exchanges_per_thread, sum);
        for (const Target &t : targets) {
            EXPECT_EQ(corvex_close(t.icdev), CORVEX_OK);
        }
    };

    // The first round creates what stays for good (the threads' arenas,
    // each reader's wake-up descriptor); the later ones must add nothing.
    round(100);
    const std::size_t descriptors = open_descriptors();
    const long pages = resident_pages();
    for (int i = 0; i < 3 && sum.left == 0; ++i) {
        round(250);
    }
    EXPECT_EQ(open_descriptors(), descriptors);
    if (!kThreadSanitizer) {
        EXPECT_LE(resident_pages() - pages, 256) << "resident pages grew";
    }
    EXPECT_EQ(sum.wrong, 0) << "of " << sum.made[0] + sum.made[1] + sum.made[2];
    EXPECT_EQ(sum.left, 0) << "exchanges left after failures";
    EXPECT_EQ(rfClosePort(), CORVEX_OK);

    // Each simulator saw exactly the requests made on its reader: the line
    // speed of each open, the preparation, the hammer.
    expect_line(sims[0], 1 + kPrepareRequests + sum.made[0]);
    for (std::size_t k = 1; k <= 2; ++k) {
        expect_line(sims[k], opens * (1 + kPrepareRequests) + sum.made[k]);
    }
}

// One reader, four threads at once: each call must get its own reply, and
// the simulator must see every request whole and none twice.
class OneReaderFromFourThreads : public ::testing::TestWithParam<bool> {};

TEST_P(OneReaderFromFourThreads, EachGetsItsReply) {
    const bool opened = GetParam();
    SimProcess sim({}, cards(0));
    const int icdev = open_reader(opened, sim.port());
    ASSERT_GE(icdev, 0);
    ASSERT_EQ(prepare(icdev, 0), CORVEX_OK);
    Tally sum;
    hammer_from(4, {{icdev, 0}}, 400, sum);
    EXPECT_EQ(sum.wrong, 0) << "of " << sum.made[0];
    EXPECT_EQ(sum.left, 0) << "exchanges left after failures";
    EXPECT_EQ(opened ? corvex_close(icdev) : rfClosePort(), CORVEX_OK);
    expect_line(sim, 1 + kPrepareRequests + sum.made[0]);
}

INSTANTIATE_TEST_SUITE_P(Readers, OneReaderFromFourThreads, ::testing::Bool(),
                         [](const auto &which) {
                             return which.param ? "OpenedReader"
                                                : "DefaultPort";
                         });

// rfInitCom, rfClosePort, closePort of whatever the default port is,
// corvex_open and corvex_close, corvex_cancel and calls, all at once from
// six threads. Each call may fail (its port went away under it), but none
// may return another reader's reply, no descriptor the library did not
// open may be closed by it, and afterwards every reader works again.
TEST(Hammer, PortsOpenedClosedAndCancelledFromSeveralThreads) {
    SimProcess sims[2] = {SimProcess({}, cards(0)), SimProcess({}, cards(1))};
    // The first open of each reader makes what stays for good (its wake-up
    // descriptor and wait set); only one opened reader is open at a time.
    ASSERT_EQ(rfInitCom(0, sims[0].port().c_str(), 19200), CORVEX_OK);
    ASSERT_EQ(rfClosePort(), CORVEX_OK);
    ASSERT_EQ(corvex_close(corvex_open(sims[1].port().c_str(), 19200)),
              CORVEX_OK);
    const std::size_t descriptors = open_descriptors();
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::atomic<int> opened{0};
    const auto until_stopped = [&](auto &&step) {
        return std::thread([&stop, step] {
            while (!stop.load()) {
                step();
            }
        });
    };
    const auto check = [&](int icdev, int k) {
        const Answer a = felica(icdev);
        if (a.result == CORVEX_OK && a.idm != felica_idm(k)) {
            wrong.fetch_add(1);
        }
    };
    std::thread threads[] = {
        until_stopped([&] {
            (void)rfInitCom(0, sims[0].port().c_str(), 19200);
            check(0, 0);
            (void)rfClosePort();
        }),
        until_stopped([&] {
            const int port = std::atomic_ref<int>(fd).load();
            if (port > 0) {
                (void)closePort(port);
            }
        }),
        until_stopped([&] {
            const int number = corvex_open(sims[1].port().c_str(), 19200);
            opened.store(number);
            check(number, 1);
            (void)corvex_close(number);
        }),
        until_stopped([&] {
            (void)corvex_cancel(0);
            (void)corvex_cancel(opened.load());
        }),
        until_stopped([&] { check(0, 0); }),
        // Only a number corvex_open handed out: 0 (before the first open)
        // and a failed open's result name the default port, whose replies
        // are sims[0]'s.
        until_stopped([&] {
            const int number = opened.load();
            if (number > 0) {
                check(number, 1);
            }
        }),
    };
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop.store(true);
    for (std::thread &t : threads) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    (void)rfClosePort();
    // Everything the library opened it closed again.
    EXPECT_EQ(open_descriptors(), descriptors);
    ASSERT_EQ(rfInitCom(0, sims[0].port().c_str(), 19200), CORVEX_OK);
    const int number = corvex_open(sims[1].port().c_str(), 19200);
    ASSERT_GT(number, 0);
    EXPECT_EQ(felica(0).idm, felica_idm(0));
    EXPECT_EQ(felica(number).idm, felica_idm(1));
    EXPECT_EQ(corvex_close(number), CORVEX_OK);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
}

} // namespace
