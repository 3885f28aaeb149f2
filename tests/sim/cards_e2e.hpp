// cards_e2e.hpp - a fixture for tests through the real library: a reader
// model served on a real pseudo-terminal in this process, opened with
// rfInitCom as an application would open a serial reader.
#pragma once

#include "corvex.h"
#include "reader.hpp"
#include "server.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

namespace corvex::sim::test {

using Buffer = std::array<unsigned char, 255>;

class ReaderOnPty : public ::testing::Test {
  protected:
    void start(const ReaderConfig &config = {}) {
        reader_.emplace(config);
        server_.emplace(*reader_);
        ASSERT_EQ(rfInitCom(0, server_->port().c_str(), 19200), 0);
    }
    // The demos' preparation: antenna off, card type, antenna on.
    void prepare(unsigned char card_type) {
        ASSERT_EQ(rfAntennaSta(0, 0), 0);
        ASSERT_EQ(rfInitType(0, card_type), 0);
        ASSERT_EQ(rfAntennaSta(0, 1), 0);
    }
    void TearDown() override {
        rfClosePort();
        server_.reset();
    }
    // The reader's status byte behind the last -6.
    static unsigned char last_status() { return cReceBuf[4]; }
    template <typename F> decltype(auto) inspect(F &&f) {
        return server_->inspect<VirtualReader>(std::forward<F>(f));
    }

    std::optional<VirtualReader> reader_;
    std::optional<Server> server_;
};

} // namespace corvex::sim::test
