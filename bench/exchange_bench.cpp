// exchange_bench.cpp - one block read through the library against the floor:
// the same request bytes on the same port with one write, one poll and one
// read, answered by the same in-process reader; and against the same floor
// that first discards queued input, as the library does. All run in one
// process so that their ratios are free of machine-to-machine drift:
// paired_block_read times them back to back (on the default port, and
// paired_opened_reader on a reader opened with corvex_open); the two plain
// benchmarks want --benchmark_enable_random_interleaving and repetitions
// (bench/run.sh). readers_from_threads calls two opened readers from two
// threads against one reader from one, floors_from_threads does the same
// with the floor.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "answerer.hpp"
#include "corvex.h"
#include "server.hpp"

namespace {

// rfM1read of block 4 on the line: code 4B, payload 04.
constexpr unsigned char kBlockRead[] = {0x02, 0x00, 0x00, 0x04,
                                        0x4B, 0x04, 0x53, 0x03};

std::size_t g_reply_length = 0;
const char *g_answerer_port = nullptr;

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

// The least any driver can do per exchange: one write, one wait, one read
// on `port` (with `flush`, one tcflush of queued input first). A reply that
// came in two chunks is read to its end; returns the count of reads beyond
// the first, or -1 when the exchange failed.
int floor_exchange(int port, bool flush = false) {
    unsigned char chunk[250];
    if (flush && tcflush(port, TCIFLUSH) != 0) {
        return -1;
    }
    if (write(port, kBlockRead, sizeof kBlockRead) !=
        static_cast<ssize_t>(sizeof kBlockRead)) {
        return -1;
    }
    int extra_reads = -1;
    for (std::size_t got = 0; got < g_reply_length; ++extra_reads) {
        pollfd p{port, POLLIN, 0};
        const ssize_t n =
            poll(&p, 1, 3000) > 0 ? read(port, chunk, sizeof chunk) : -1;
        if (n <= 0) {
            return -1;
        }
        got += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(chunk);
    return extra_reads;
}

void floor_block_read(benchmark::State &state) {
    std::size_t extra_reads = 0;
    for (auto _ : state) {
        const int extra = floor_exchange(fd);
        if (extra < 0) {
            state.SkipWithError("no reply");
            break;
        }
        extra_reads += static_cast<std::size_t>(extra);
    }
    state.counters["extra_reads"] = static_cast<double>(extra_reads);
}

double median(std::vector<double> &v) {
    const auto middle = v.begin() + static_cast<long>(v.size() / 2);
    std::nth_element(v.begin(), middle, v.end());
    return *middle;
}

// Each iteration is one library exchange on reader `icdev`, one floor
// exchange and one flushing floor exchange on `port`, back to back, the
// order rotating, each timed on its own: load that comes and goes on the
// machine then falls on all three alike.
void run_pairs(benchmark::State &state, int icdev, int port) {
    using Clock = std::chrono::steady_clock;
    constexpr std::size_t kKept = 1 << 20;
    enum Side { library, floor, flush_floor, sides };
    std::vector<double> kept[sides];
    for (auto &times : kept) {
        times.reserve(kKept);
    }
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char length = 0;
    int first = 0;
    for (auto _ : state) {
        for (int i = 0; i < sides; ++i) {
            const auto side = static_cast<Side>((first + i) % sides);
            const auto start = Clock::now();
            const bool ok =
                side == library
                    ? rfM1read(icdev, 4, data, &length) == CORVEX_OK
                    : floor_exchange(port, side == flush_floor) >= 0;
            const std::chrono::duration<double, std::micro> took =
                Clock::now() - start;
            if (!ok) {
                state.SkipWithError("exchange failed");
                return;
            }
            if (kept[side].size() < kKept) {
                kept[side].push_back(took.count());
            }
        }
        first = (first + 1) % sides;
    }
    if (kept[library].empty()) {
        return;
    }
    const double lib_median = median(kept[library]);
    const double floor_median = median(kept[floor]);
    const double flush_median = median(kept[flush_floor]);
    state.counters["library_us"] = lib_median;
    state.counters["floor_us"] = floor_median;
    state.counters["flush_floor_us"] = flush_median;
    state.counters["ratio"] = lib_median / floor_median;
    state.counters["ratio_flush"] = lib_median / flush_median;
}

void paired_block_read(benchmark::State &state) {
    run_pairs(state, 0, fd);
}

// Any request gets status 0 and a 16-byte block.
class BlockReader : public corvex::sim::Handler {
  public:
    std::optional<corvex::sim::Reply>
    handle(const corvex::sim::Request &) override {
        return corvex::sim::Reply{0, corvex::sim::Bytes(16, 0xA5)};
    }
};

// The same pairs against the project's simulator (its generic server, a
// heavier reader than the answerer), as a cross-check of the ratio.
void paired_block_read_sim_server(benchmark::State &state) {
    BlockReader model;
    corvex::sim::Server server(model);
    const std::size_t answerer_reply = g_reply_length;
    g_reply_length =
        corvex::sim::encode_reply(0x4B, *model.handle({0x4B, {0x04}})).size();
    if (rfInitCom(0, server.port().c_str(), 19200) != CORVEX_OK) {
        state.SkipWithError("rfInitCom on the simulator failed");
    } else {
        run_pairs(state, 0, fd);
    }
    g_reply_length = answerer_reply;
    if (rfInitCom(0, g_answerer_port, 19200) != CORVEX_OK) {
        state.SkipWithError("rfInitCom back on the answerer failed");
    }
}

// Two readers opened with corvex_open on answerers of their own, with a
// second descriptor on each answerer's port for the floor (the library's
// exchanges go through the reader's own descriptor, the floor's through that
// one, both on the same line; nothing locks a pseudo-terminal against a
// second open but the library's flock, which the floor does not ask for);
// and two more on the simulator's generic server, one server each.
struct OpenedReaders {
    corvex::bench::Answerer answerer[2];
    BlockReader model[2];
    corvex::sim::Server server[2] = {corvex::sim::Server(model[0]),
                                     corvex::sim::Server(model[1])};
    int number[2] = {0, 0};
    int sim_number[2] = {0, 0};
    int floor_port[2] = {-1, -1};

    bool open() {
        bool ok = true;
        for (int i = 0; i < 2; ++i) {
            number[i] = corvex_open(answerer[i].port().c_str(), 19200);
            sim_number[i] = corvex_open(server[i].port().c_str(), 19200);
            floor_port[i] = ::open(answerer[i].port().c_str(),
                                   O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            ok = ok && number[i] > 0 && sim_number[i] > 0 && floor_port[i] > 0;
        }
        return ok;
    }
    ~OpenedReaders() {
        for (int i = 0; i < 2; ++i) {
            corvex_close(number[i]);
            corvex_close(sim_number[i]);
            if (floor_port[i] > 0) {
                close(floor_port[i]);
            }
        }
    }
};

OpenedReaders *g_opened = nullptr;

// The triples of paired_block_read on an opened reader.
void paired_opened_reader(benchmark::State &state) {
    run_pairs(state, g_opened->number[0], g_opened->floor_port[0]);
}

// One opened reader per thread, each thread calling only its own, on the
// answerers (argument 0) or on the simulator (1): with two threads the
// readers share nothing, so the sum of their rates should come close to
// twice one reader's.
void readers_from_threads(benchmark::State &state) {
    const int *numbers =
        state.range(0) == 0 ? g_opened->number : g_opened->sim_number;
    const int icdev = numbers[state.thread_index()];
    unsigned char data[CORVEX_MAX_REPLY_DATA];
    unsigned char length = 0;
    for (auto _ : state) {
        if (rfM1read(icdev, 4, data, &length) != CORVEX_OK) {
            state.SkipWithError("rfM1read failed");
            break;
        }
        benchmark::DoNotOptimize(data);
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor's exchanges on the answerers, one per thread in the same way:
// how far two lines from two threads scale on this machine and kernel
// without the library.
void floors_from_threads(benchmark::State &state) {
    const int port = g_opened->floor_port[state.thread_index()];
    for (auto _ : state) {
        if (floor_exchange(port) < 0) {
            state.SkipWithError("no reply");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(library_block_read)->UseRealTime();
BENCHMARK(floor_block_read)->UseRealTime();
BENCHMARK(paired_block_read)->UseRealTime();
BENCHMARK(paired_block_read_sim_server)->UseRealTime();
BENCHMARK(paired_opened_reader)->UseRealTime();
BENCHMARK(readers_from_threads)
    ->ArgName("sim")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime();
BENCHMARK(floors_from_threads)->Threads(1)->Threads(2)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    corvex::bench::Answerer reader;
    g_reply_length = corvex::bench::reply_frame(0x4B, 16).size();
    g_answerer_port = reader.port().c_str();
    if (rfInitCom(0, g_answerer_port, 19200) != CORVEX_OK) {
        std::fprintf(stderr, "rfInitCom failed on %s\n", reader.port().c_str());
        return 1;
    }
    OpenedReaders opened;
    if (!opened.open()) {
        std::fprintf(stderr, "corvex_open failed\n");
        return 1;
    }
    g_opened = &opened;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rfClosePort();
    return 0;
}
