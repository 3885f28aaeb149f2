// clock.hpp - the one clock of the exchange rules: CLOCK_MONOTONIC in
// nanoseconds, read through the vDSO.
#pragma once

#include <cstdint>

#include <time.h>

namespace corvex {

inline constexpr std::int64_t kNanosPerMilli = 1000 * 1000;
inline constexpr std::int64_t kNanosPerSecond = 1000 * kNanosPerMilli;

inline std::int64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * kNanosPerSecond + t.tv_nsec;
}

} // namespace corvex
