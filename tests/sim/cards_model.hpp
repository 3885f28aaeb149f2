// cards_model.hpp - helpers for the reader-model tests: a request/reply
// step table run against a VirtualReader, and hex literals.
#pragma once

#include "reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvex::sim::test {

inline Bytes hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char ch : text) {
        int v = ch >= '0' && ch <= '9'   ? ch - '0'
                : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                         : -1;
        if (v < 0) {
            continue;
        }
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

// One exchange: the request and the status expected, and the reply data
// when it matters.
struct Step {
    std::uint8_t code;
    Bytes payload;
    std::uint8_t status;
    std::optional<Bytes> data = std::nullopt;
};

inline Reply send(VirtualReader &reader, std::uint8_t code,
                  const Bytes &payload = {}) {
    auto reply = reader.handle(Request{code, payload});
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(Reply{0xEE, {}});
}

inline void run(VirtualReader &reader, const std::vector<Step> &steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step &s = steps[i];
        SCOPED_TRACE("step " + std::to_string(i) + ", code " +
                     std::to_string(s.code));
        const Reply r = send(reader, s.code, s.payload);
        EXPECT_EQ(r.status, s.status);
        if (s.data) {
            EXPECT_EQ(r.data, *s.data);
        }
    }
}

inline Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace corvex::sim::test
