// network_figures.cpp - what a reader on the network costs (BENCHMARKS.md):
//
//   corvex_network_figures exchange [N]   one block read, N times (5000 by
//       default), on the local pseudo-terminal and over loopback TCP and
//       RFC 2217, through the simulator's listener and through ser2net,
//       the five in turn round after round so that the machine's load
//       falls on all alike: each one's median and its ratio to the
//       pseudo-terminal's
//   corvex_network_figures reconnect [N]  N times (20): a close and open of
//       an rfc2217 reader through ser2net with nothing failed; ser2net
//       stopped under it, and how long the next call takes to fail as
//       "device gone"; ser2net started again, and from its listening
//       socket being back to the first reply after corvex_reopen (which
//       settles first, the line having failed)
//
// The reader is the benchmarks' answerer (an answer at once), so what is
// timed is the library, the kernel and the relay in between. Skips (77)
// where ser2net is not installed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "answerer.hpp"
#include "corvex.h"
#include "network_listener.hpp"
#include "ser2net.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using corvex::sim::ListenOptions;
using corvex::sim::NetworkListener;
using corvex::testing::Ser2net;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

bool block_read(int reader) {
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char length = 0;
    return rfM1read(reader, 4, data, &length) == CORVEX_OK;
}

struct Path {
    const char *what;
    std::unique_ptr<corvex::bench::Answerer> answerer;
    std::unique_ptr<NetworkListener> listener;
    std::unique_ptr<Ser2net> ser2net;
    std::string name;
    int reader = 0;
    std::vector<double> times;
};

int exchange(long n) {
    std::vector<Path> paths(5);
    const char *whats[] = {"local pseudo-terminal", "tcp:// (simulator)",
                           "rfc2217:// (simulator)", "tcp:// (ser2net)",
                           "rfc2217:// (ser2net)"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        Path &p = paths[i];
        p.what = whats[i];
        p.answerer = std::make_unique<corvex::bench::Answerer>();
        const std::string device = p.answerer->port();
        if (i == 0) {
            p.name = device;
        } else if (i < 3) {
            ListenOptions options;
            options.protocol = i == 1 ? ListenOptions::Protocol::raw
                                      : ListenOptions::Protocol::rfc2217;
            p.listener = std::make_unique<NetworkListener>(device, options);
            p.name = p.listener->url();
        } else {
            try {
                p.ser2net = std::make_unique<Ser2net>(
                    device, i == 3 ? Ser2net::Accepter::raw
                                   : Ser2net::Accepter::rfc2217);
            } catch (const Ser2net::Unavailable &e) {
                std::fprintf(stderr, "%s\n", e.what());
                return 77;
            }
            p.name = p.ser2net->url();
        }
        p.reader = corvex_open(p.name.c_str(), 115200);
        if (p.reader <= 0) {
            std::fprintf(stderr, "cannot open %s\n", p.name.c_str());
            return 1;
        }
        p.times.reserve(static_cast<std::size_t>(n));
    }
    for (long round = 0; round < n + 200; ++round) {
        for (std::size_t k = 0; k < paths.size(); ++k) {
            Path &p =
                paths[(static_cast<std::size_t>(round) + k) % paths.size()];
            const auto start = Clock::now();
            if (!block_read(p.reader)) {
                std::fprintf(stderr, "exchange failed on %s\n", p.name.c_str());
                return 1;
            }
            if (round >= 200) { // warmed up
                p.times.push_back(micros(Clock::now() - start));
            }
        }
    }
    const double local = median(paths[0].times);
    std::printf("one block read (rfM1read), median of %ld, the five in turn:\n",
                n);
    for (const Path &p : paths) {
        const double m = median(p.times);
        std::printf("  %-24s %8.1f us  %5.2f x the pseudo-terminal\n", p.what,
                    m, m / local);
        corvex_close(p.reader);
    }
    return 0;
}

int reconnect(long n) {
    corvex::bench::Answerer answerer;
    std::unique_ptr<Ser2net> server;
    try {
        server = std::make_unique<Ser2net>(answerer.port(),
                                           Ser2net::Accepter::rfc2217);
    } catch (const Ser2net::Unavailable &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 77;
    }
    const std::string url = server->url();
    std::vector<double> clean;
    std::vector<double> noticed;
    std::vector<double> back;
    int reader = corvex_open(url.c_str(), 19200);
    for (long i = 0; i < n; ++i) {
        if (reader <= 0 || !block_read(reader)) {
            std::fprintf(stderr, "no reader on %s\n", url.c_str());
            return 1;
        }
        // A reopen with nothing failed: connect, negotiate, the line speed.
        corvex_close(reader);
        auto start = Clock::now();
        reader = corvex_open(url.c_str(), 19200);
        if (reader <= 0 || !block_read(reader)) {
            std::fprintf(stderr, "no reopen of %s\n", url.c_str());
            return 1;
        }
        clean.push_back(micros(Clock::now() - start));
        server->stop();
        start = Clock::now();
        if (block_read(reader) ||
            corvex_last_error(reader) != CORVEX_REASON_DEVICE_GONE) {
            std::fprintf(stderr, "the stop was not seen as device gone\n");
            return 1;
        }
        noticed.push_back(micros(Clock::now() - start));
        server->start(); // returns once ser2net listens again
        start = Clock::now();
        if (corvex_reopen(reader) != CORVEX_OK || !block_read(reader)) {
            std::fprintf(stderr, "no reconnect to %s\n", url.c_str());
            return 1;
        }
        back.push_back(micros(Clock::now() - start));
    }
    corvex_close(reader);
    std::printf("ser2net restarted under an rfc2217 reader, median of %ld:\n"
                "  a close and open with nothing failed, to the first reply "
                "%9.1f us\n"
                "  the next call after the stop fails as device gone after "
                "%9.1f us\n"
                "  from ser2net listening again to the first reply after\n"
                "  corvex_reopen (the reopened line settles first)         "
                "%9.1f us\n",
                n, median(clean), median(noticed), median(back));
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const long n = argc > 2 ? std::atol(argv[2]) : 0;
    if (what == "exchange") {
        return exchange(n > 0 ? n : 5000);
    }
    if (what == "reconnect") {
        return reconnect(n > 0 ? n : 20);
    }
    std::fprintf(stderr, "usage: corvex_network_figures exchange|reconnect "
                         "[N]\n");
    return 2;
}
