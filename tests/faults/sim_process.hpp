// sim_process.hpp - the simulated reader in a process of its own, so that a
// fault test's process holds nothing but the library and the port: its
// descriptors, memory and CPU time are the library's alone.
//
// The child serves a VirtualReader behind the given faults until the test
// ends it; then it reports every request it decoded and every frame it
// refused, so a test can check what really went out on the line.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>

#include <cstddef>
#include <string>
#include <vector>

#include "faults.hpp"
#include "reader_config.hpp"

namespace corvex::faults {

struct LineReport {
    std::vector<corvex::sim::Request> requests;
    std::size_t refused_frames = 0;
};

class SimProcess {
  public:
    explicit SimProcess(corvex::sim::Faults faults = {},
                        corvex::sim::ReaderConfig config = {});
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // The serial device the library opens.
    const std::string &port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Ends the child and returns what it saw on the line.
    LineReport finish();

  private:
    pid_t pid_ = -1;
    int control_ = -1; // commands to the child
    int report_ = -1;  // the child's port path, then its report
    std::string port_;
};

// What one call cost the calling thread: wall-clock and CPU seconds.
struct CallCost {
    double wall = 0;
    double cpu = 0;
};

// Runs `f()` and fills `cost`.
template <class F> auto measure(F &&f, CallCost &cost) {
    const auto cpu_now = [] {
        rusage u{};
        getrusage(RUSAGE_THREAD, &u);
        return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
               static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) /
                   1e6;
    };
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_now();
    auto result = f();
    cost.cpu = cpu_now() - cpu0;
    cost.wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0)
            .count();
    return result;
}

// Descriptors this process has open, from /proc/self/fd.
std::size_t open_descriptors();
// Resident pages of this process that no file backs (heap, stacks), from
// /proc/self/statm.
long resident_pages();

} // namespace corvex::faults
