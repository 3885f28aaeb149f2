// soak_test.cpp - a hundred thousand exchanges with the simulated reader
// in its own process: every one must succeed, and the process must end the
// run with the descriptors and the resident memory it had at its start.
#include <gtest/gtest.h>

#include <string>

#include "corvex.h"
#include "sim_process.hpp"

namespace {

using corvex::faults::open_descriptors;
using corvex::faults::resident_pages;
using corvex::faults::SimProcess;

constexpr int kExchanges = 100000;
constexpr int kWarmUp = 1000;
// Resident memory is counted in pages, and the C library, the stack and a
// sanitizer's bookkeeping may touch a few more late in a run. One leaked
// heap block per exchange (16 bytes at least) would add some 390 pages.
constexpr long kPageSlack = 16;

TEST(Soak, HundredThousandExchangesLeakNoDescriptorAndNoMemory) {
    SimProcess sim;
    ASSERT_EQ(rfInitCom(0, sim.port().c_str(), 19200), CORVEX_OK);
    unsigned char atqa[2];
    // Alternate a status-only and a data command.
    auto exchange = [&](int i) {
        return i % 2 == 0 ? rfBeep(0, 0x0A) : rfRequest(0, 0x52, atqa);
    };
    int failures = 0;
    for (int i = 0; i < kWarmUp; ++i) {
        failures += exchange(i) != CORVEX_OK;
    }
    const std::size_t descriptors = open_descriptors();
    const long pages = resident_pages();
    for (int i = 0; i < kExchanges; ++i) {
        failures += exchange(i) != CORVEX_OK;
    }
    const std::size_t descriptors_after = open_descriptors();
    const long pages_after = resident_pages();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(descriptors_after, descriptors);
    EXPECT_LE(pages_after, pages + kPageSlack);
    RecordProperty("descriptors", std::to_string(descriptors) + " -> " +
                                      std::to_string(descriptors_after));
    RecordProperty("resident_pages", std::to_string(pages) + " -> " +
                                         std::to_string(pages_after));
    std::printf("%d exchanges: descriptors %zu -> %zu, resident pages %ld -> "
                "%ld\n",
                kExchanges, descriptors, descriptors_after, pages, pages_after);
    EXPECT_EQ(rfClosePort(), CORVEX_OK);
    EXPECT_EQ(open_descriptors(), descriptors - 1) << "the port stayed open";
    EXPECT_EQ(sim.finish().requests.size(),
              static_cast<std::size_t>(1 + kWarmUp + kExchanges));
}

} // namespace
