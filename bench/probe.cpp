// probe.cpp - whole-process measurements that a micro-benchmark cannot make:
//
//   corvex_probe syscalls N   N block reads between two markers, on the
//                             default port and on an opened reader, for a
//                             system-call tracer to count (bench/syscalls.py)
//   corvex_probe idle         CPU time against wall time while a call waits
//                             out the time-out and while a vanished device is
//                             noticed
//   corvex_probe settle [N]   how long after a failed exchange the next
//                             request reaches the reader: on the same port,
//                             and across a close and reopen of the device
//
// Markers are close() of a negative descriptor: a call that does nothing,
// that no library makes, and that every tracer shows with its argument.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "answerer.hpp"
#include "corvex.h"

namespace {

using corvex::bench::Answerer;

void marker(int which) {
    (void)close(-which);
}

int block_read_on(int icdev) {
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char length = 0;
    return rfM1read(icdev, 4, data, &length);
}

int block_read() {
    return block_read_on(0);
}

int open_on(Answerer &reader) {
    if (rfInitCom(0, reader.port().c_str(), 19200) != CORVEX_OK) {
        std::fprintf(stderr, "rfInitCom failed on %s\n", reader.port().c_str());
        return 1;
    }
    return 0;
}

int syscalls(long n) {
    Answerer reader;
    if (open_on(reader) != 0 || block_read() != CORVEX_OK) {
        return 1;
    }
    int failures = 0;
    // Settled line: every exchange ended exactly with its reply.
    marker(101);
    for (long i = 0; i < n; ++i) {
        failures += block_read() != CORVEX_OK;
    }
    marker(102);
    // A reply with stray bytes behind it leaves the line unsettled, so the
    // next exchange discards stale input first.
    reader.add_trailing_bytes(3);
    failures += block_read() != CORVEX_OK;
    marker(103);
    failures += block_read() != CORVEX_OK;
    marker(104);
    // A reader opened with corvex_open, on a settled line of its own.
    Answerer own_line;
    const int opened = corvex_open(own_line.port().c_str(), 19200);
    failures += opened <= 0 || block_read_on(opened) != CORVEX_OK;
    marker(105);
    for (long i = 0; i < n; ++i) {
        failures += block_read_on(opened) != CORVEX_OK;
    }
    marker(106);
    corvex_close(opened);
    rfClosePort();
    std::printf("exchanges %ld, failures %d\n", 2 * n + 3, failures);
    return failures == 0 ? 0 : 1;
}

double seconds(const timeval &t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs `call` and reports the calling thread's CPU time against wall time.
template <class F> void measure(const char *what, F &&call) {
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = std::chrono::steady_clock::now();
    const int result = call();
    const std::chrono::duration<double> wall =
        std::chrono::steady_clock::now() - start;
    getrusage(RUSAGE_THREAD, &after);
    const double user = seconds(after.ru_utime) - seconds(before.ru_utime);
    const double sys = seconds(after.ru_stime) - seconds(before.ru_stime);
    std::printf("%-34s result %d  wall %.6f s  cpu %.6f s (user %.6f, "
                "sys %.6f)  cpu/wall %.5f%%\n",
                what, result, wall.count(), user + sys, user, sys,
                wall.count() > 0 ? 100.0 * (user + sys) / wall.count() : 0.0);
}

int idle() {
    {
        Answerer reader;
        if (open_on(reader) != 0) {
            return 1;
        }
        reader.set_mode(Answerer::Mode::silent);
        measure("time-out (silent reader)", block_read);
        // The device goes away half a second into the wait.
        std::thread unplug([&reader] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            reader.vanish();
        });
        measure("device vanishes during the wait", block_read);
        unplug.join();
        measure("call on the vanished device", block_read);
        rfClosePort();
    }
    return 0;
}

using Clock = std::chrono::steady_clock;

double millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One failed block read (the reply's checksum spoiled; with `late`, its
// good reply follows 50 ms after), then `recover` (nothing, or a close and
// reopen, which may change `icdev`) and a block read that succeeds.
// Returns the time from the failed call's return to the next request's
// arrival at the reader (a reopen's line-speed request if it makes one),
// or a negative time when a call went wrong.
template <class Recover>
double failure_to_next_request(Answerer &reader, int &icdev, bool late,
                               Recover &&recover) {
    reader.set_mode(Answerer::Mode::bad_sum);
    if (block_read_on(icdev) != CORVEX_ERR_LINK) {
        return -1;
    }
    const Clock::time_point failed = Clock::now();
    if (late) {
        reader.send_late(0x4B, std::chrono::milliseconds(50));
    }
    const std::size_t before = reader.requests();
    reader.set_mode(Answerer::Mode::answer);
    if (!recover(icdev)) {
        return -1;
    }
    Clock::time_point next = reader.last_request_at();
    const bool reopened = reader.requests() > before;
    if (block_read_on(icdev) != CORVEX_OK) {
        return -1;
    }
    if (!reopened) {
        next = reader.last_request_at();
    }
    return millis(next - failed);
}

template <class Recover>
void report(const char *what, long n, Answerer &reader, int &icdev, bool late,
            Recover &&recover, int &failures) {
    std::vector<double> took;
    for (long i = 0; i < n; ++i) {
        const double ms = failure_to_next_request(reader, icdev, late, recover);
        if (ms < 0) {
            ++failures;
            continue;
        }
        took.push_back(ms);
    }
    std::sort(took.begin(), took.end());
    if (took.empty()) {
        std::printf("%-40s every run failed\n", what);
        return;
    }
    std::printf("%-40s %zu runs: median %.1f ms, from %.1f to %.1f ms\n", what,
                took.size(), took[took.size() / 2], took.front(), took.back());
}

int settle(long n) {
    Answerer reader;
    int failures = 0;
    if (open_on(reader) != 0 || block_read() != CORVEX_OK) {
        return 1;
    }
    int icdev = 0;
    const auto same_port = [](int &) { return true; };
    const auto init_com_again = [&reader](int &) {
        rfClosePort();
        return rfInitCom(0, reader.port().c_str(), 19200) == CORVEX_OK;
    };
    const auto open_again = [&reader](int &number) {
        corvex_close(number);
        number = corvex_open(reader.port().c_str(), 19200);
        return number > 0;
    };
    report("same port", n, reader, icdev, false, same_port, failures);
    report("same port, late reply at 50 ms", n, reader, icdev, true, same_port,
           failures);
    report("rfClosePort, rfInitCom", n, reader, icdev, false, init_com_again,
           failures);
    // After a reopen, input while settling must be followed by 3 s of
    // quiet: a few runs tell.
    report("rfClosePort, rfInitCom, late reply", std::min(n, 3L), reader, icdev,
           true, init_com_again, failures);
    rfClosePort();
    icdev = corvex_open(reader.port().c_str(), 19200);
    if (icdev <= 0) {
        return 1;
    }
    report("corvex_close, corvex_open", n, reader, icdev, false, open_again,
           failures);
    corvex_close(icdev);
    if (failures > 0) {
        std::printf("%d runs went wrong\n", failures);
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc >= 2 && std::strcmp(argv[1], "syscalls") == 0) {
        return syscalls(argc >= 3 ? std::atol(argv[2]) : 1000);
    }
    if (argc >= 2 && std::strcmp(argv[1], "idle") == 0) {
        return idle();
    }
    if (argc >= 2 && std::strcmp(argv[1], "settle") == 0) {
        return settle(argc >= 3 ? std::atol(argv[2]) : 20);
    }
    std::fprintf(stderr, "usage: %s syscalls [N] | idle | settle [N]\n",
                 argv[0]);
    return 2;
}
