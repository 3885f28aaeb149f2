// bed.hpp - what the exchange tests share: a scripted reader on a real
// pseudo-terminal, the library's port opened on it, and small helpers to
// look at descriptors and at the reply buffer.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include <poll.h>

#include "corvex.h"
#include "scripted_reader.hpp"

namespace linktest {

using corvex::sim::Bytes;
using corvex::sim::LineOptions;
using corvex::sim::Millis;
using corvex::sim::ScriptedReader;
using corvex::sim::Step;

// The line-speed request rfInitCom sends for 19200 (speed code 3).
inline const Bytes kInitFrame19200 = {0x02, 0x00, 0x00, 0x04, 0x15,
                                      0x10, 0x03, 0x1C, 0x03};

inline int open_descriptors() {
    int n = 0;
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++n;
    }
    return n;
}

inline std::array<unsigned char, CORVEX_RECE_BUF_SIZE> rece_buf() {
    std::array<unsigned char, CORVEX_RECE_BUF_SIZE> copy;
    std::memcpy(copy.data(), cReceBuf, copy.size());
    return copy;
}

inline Bytes decoded(int length) {
    return Bytes(cReceBuf, cReceBuf + length);
}

// Blocks until input is queued on `port`, so that a test can be sure bytes
// the reader wrote have reached the host's side of the line.
inline bool input_queued(int port) {
    pollfd p{port, POLLIN, 0};
    return poll(&p, 1, 10000) == 1 && (p.revents & POLLIN) != 0;
}

// A reader that has answered rfInitCom, and the library's port open on it.
class Opened : public ::testing::Test {
  protected:
    void SetUp() override {
        rfClosePort(); // whatever an earlier test of the program left open
        bed_ = std::make_unique<ScriptedReader>();
        bed_->expect(Step::reply(0x15, 0x00));
        ASSERT_EQ(rfInitCom(0, bed_->port().c_str(), 19200), CORVEX_OK);
        ASSERT_GT(fd, 0);
        ASSERT_TRUE(bed_->wait_answered(1));
    }
    void TearDown() override { rfClosePort(); }

    // The request bytes after rfInitCom's own.
    Bytes sent_after_init() const {
        const Bytes all = bed_->received();
        EXPECT_GE(all.size(), kInitFrame19200.size());
        EXPECT_TRUE(std::equal(kInitFrame19200.begin(), kInitFrame19200.end(),
                               all.begin()));
        return Bytes(all.begin() + static_cast<long>(kInitFrame19200.size()),
                     all.end());
    }

    ScriptedReader &bed() { return *bed_; }

  private:
    std::unique_ptr<ScriptedReader> bed_;
};

} // namespace linktest
