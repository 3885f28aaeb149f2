// codec_bench.cpp - what the pure frame code costs per byte on the line, for
// frames of 8 to 300 bytes. The fit to O(N) and a flat bytes_per_second
// across the range show that the cost grows with the frame and nothing else.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "corvex.h"
#include "frame_codec.hpp"
#include "wire.hpp"

namespace {

constexpr std::uint8_t kCode = 0x54;

// A request payload whose frame is exactly `line_bytes` long (7 of them are
// framing): plain bytes up to the longest payload, then escaped ones for the
// rest.
std::vector<std::uint8_t> payload_for(std::size_t line_bytes) {
    const std::size_t plain = line_bytes - 7;
    const std::size_t n =
        plain < corvex::kMaxRequestPayload ? plain : corvex::kMaxRequestPayload;
    std::vector<std::uint8_t> payload(n, 0x41);
    for (std::size_t i = 0; i < plain - n; ++i) {
        payload[i] = corvex::kEscapeByte;
    }
    // Nudge one plain byte until the sum needs no escape of its own.
    while (corvex::encoded_request_length(kCode, payload.data(), n) !=
           line_bytes) {
        ++payload.back();
    }
    return payload;
}

// A reply frame of exactly `line_bytes` on the line (8 of them framing), the
// same way, framed by the simulator. The shortest is 9: a reply without data
// has L = 3, escaped.
std::vector<std::uint8_t> reply_for(std::size_t line_bytes) {
    const std::size_t plain = line_bytes - 8;
    const std::size_t d =
        plain < CORVEX_MAX_REPLY_DATA ? plain : CORVEX_MAX_REPLY_DATA;
    for (std::uint8_t nudge = 0;; ++nudge) {
        corvex::sim::Bytes data(d, 0x41);
        std::fill_n(data.begin(), plain - d, corvex::kEscapeByte);
        data.back() = static_cast<std::uint8_t>(data.back() + nudge);
        std::vector<std::uint8_t> line =
            corvex::sim::encode_reply(kCode, {0x00, std::move(data)});
        if (line.size() == line_bytes) {
            return line;
        }
    }
}

void encode(benchmark::State &state) {
    const auto line_bytes = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> payload = payload_for(line_bytes);
    std::uint8_t out[CORVEX_SEND_BUF_SIZE];
    for (auto _ : state) {
        benchmark::DoNotOptimize(corvex::encode_request(
            kCode, payload.data(), payload.size(), out, sizeof out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(line_bytes));
    state.SetComplexityN(state.range(0));
}

// The exported encoder: the pure one plus clearing both frame buffers.
void send_data_group(benchmark::State &state) {
    const auto line_bytes = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> payload = payload_for(line_bytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SendDataGroup(
            0, kCode, payload.data(), static_cast<int>(payload.size())));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(line_bytes));
    state.SetComplexityN(state.range(0));
}

void decode(benchmark::State &state) {
    const auto line_bytes = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> line = reply_for(line_bytes);
    std::uint8_t buf[CORVEX_RECE_BUF_SIZE];
    corvex::ReceiveState receive;
    for (auto _ : state) {
        corvex::reset_for_exchange(receive);
        std::size_t length = 0;
        corvex::Verdict verdict = corvex::Verdict::more;
        for (std::uint8_t c : line) {
            verdict = corvex::decode_byte(receive, buf, c, length);
        }
        if (verdict != corvex::Verdict::accepted) {
            state.SkipWithError("frame not accepted");
            break;
        }
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(line_bytes));
    state.SetComplexityN(state.range(0));
}

void request_sizes(benchmark::internal::Benchmark *b) {
    for (int bytes : {8, 16, 32, 64, 128, 192, 256, 300}) {
        b->Arg(bytes);
    }
    b->Complexity(benchmark::oN);
}

void reply_sizes(benchmark::internal::Benchmark *b) {
    for (int bytes : {9, 16, 32, 64, 128, 192, 256, 300}) {
        b->Arg(bytes);
    }
    b->Complexity(benchmark::oN);
}

BENCHMARK(encode)->Apply(request_sizes);
BENCHMARK(send_data_group)->Apply(request_sizes);
BENCHMARK(decode)->Apply(reply_sizes);

} // namespace

BENCHMARK_MAIN();
