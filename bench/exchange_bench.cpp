// exchange_bench.cpp - one block read through the library against the floor:
// the same request bytes on the same port with one write, one poll and one
// read, answered by the same in-process reader. Both run in one process so
// that their ratio is free of machine-to-machine drift; run with
// --benchmark_enable_random_interleaving and repetitions (bench/run.sh).
#include <cstdio>
#include <cstring>

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include "answerer.hpp"
#include "corvex.h"

namespace {

// rfM1read of block 4 on the line: code 4B, payload 04.
constexpr unsigned char kBlockRead[] = {0x02, 0x00, 0x00, 0x04,
                                        0x4B, 0x04, 0x53, 0x03};

std::size_t g_reply_length = 0;

void library_block_read(benchmark::State &state) {
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char length = 0;
    for (auto _ : state) {
        if (rfM1read(0, 4, data, &length) != CORVEX_OK) {
            state.SkipWithError("rfM1read failed");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
    if (std::memcmp(cSendBuf, kBlockRead, sizeof kBlockRead) != 0) {
        state.SkipWithError("the library sent other bytes than the floor");
    }
}

// The least any driver can do per exchange: one write, one wait, one read.
// A reply that came in two chunks is read to its end, and counted.
void floor_block_read(benchmark::State &state) {
    unsigned char chunk[250];
    std::size_t extra_reads = 0;
    for (auto _ : state) {
        if (write(fd, kBlockRead, sizeof kBlockRead) !=
            static_cast<ssize_t>(sizeof kBlockRead)) {
            state.SkipWithError("write failed");
            break;
        }
        std::size_t got = 0;
        while (got < g_reply_length) {
            pollfd p{fd, POLLIN, 0};
            const ssize_t n =
                poll(&p, 1, 3000) > 0 ? read(fd, chunk, sizeof chunk) : -1;
            if (n <= 0) {
                state.SkipWithError("no reply");
                return;
            }
            if (got > 0) {
                ++extra_reads;
            }
            got += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(chunk);
    }
    state.counters["extra_reads"] = static_cast<double>(extra_reads);
}

BENCHMARK(library_block_read)->UseRealTime();
BENCHMARK(floor_block_read)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    corvex::bench::Answerer reader;
    unsigned char reply[600];
    g_reply_length = corvex::bench::encode_reply(0x4B, 16, reply);
    if (rfInitCom(0, reader.port().c_str(), 19200) != CORVEX_OK) {
        std::fprintf(stderr, "rfInitCom failed on %s\n", reader.port().c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rfClosePort();
    return 0;
}
