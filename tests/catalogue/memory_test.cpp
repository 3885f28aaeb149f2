// memory_test.cpp - what the catalogue leaves in memory: no exchange takes
// heap memory, so no command can fail for want of it, and a key or password
// leaves no copy in the stack the call used.
//
// The program links the benchmarks' counting allocator in place of the C
// library's; it counts only on the test's thread while a command runs, so
// the reader thread on the other end of the line does not disturb the count.
// The stack check reads the memory below its own frame, where the frames of
// the call that has just returned lay.
#include "alloc_counter.hpp"
#include "bed.hpp"
#include "rows.hpp"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace corvex::test {
namespace {

// Allocations the calling thread makes inside `call`.
template <class Call> std::size_t allocations_in(Call &&call, int &result) {
    bench::arm_heap_counter();
    result = call();
    return bench::disarm_heap_counter().allocations;
}

// The counter sees the allocations it should: otherwise the zero below
// would prove nothing.
TEST(Heap, TheCounterSeesAnAllocation) {
    int result = 0;
    const std::size_t n = allocations_in(
        [] {
            void *volatile p = std::malloc(64);
            std::free(p);
            return 0;
        },
        result);
    EXPECT_EQ(n, 1u);
}

class NoHeap : public ::testing::TestWithParam<Row> {};

TEST_P(NoHeap, ExchangesWithoutHeapMemory) {
    const Row &row = GetParam();
    const GuardedInput in(hex(row.input));
    const GuardedInput in2(hex(row.input2));
    Outputs outputs;
    const Io io{in.get(), in2.get(), outputs.data(), outputs.length()};
    const Bytes data = row.shape.kind == Kind::fixed
                           ? filled(row.shape.count, 1)
                           : filled(8, 1);
    std::size_t allocations = 0;
    const Exchange e = exchange(Step::answer(0x00, data), [&] {
        int result = 0;
        allocations = allocations_in([&] { return row.call(io); }, result);
        return result;
    });
    EXPECT_EQ(e.result, CORVEX_OK);
    EXPECT_EQ(e.left, 0u);
    EXPECT_EQ(allocations, 0u);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, NoHeap, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row> &p) {
                             return std::string(p.param.name);
                         });

// --- Keys on the stack

constexpr std::size_t kDeadStack = 64 * 1024;

// Whether the stack below this frame, the frames of the call made just
// before, holds `needle`. Volatile reads: the compiler may assume nothing
// about memory it does not own.
__attribute__((noinline)) bool dead_stack_holds(const Bytes &needle) {
    const volatile unsigned char *top =
        static_cast<const volatile unsigned char *>(__builtin_frame_address(0));
    const volatile unsigned char *bottom = top - kDeadStack;
    for (const volatile unsigned char *p = bottom; p + needle.size() <= top;
         ++p) {
        std::size_t i = 0;
        while (i < needle.size() && p[i] == needle[i]) {
            ++i;
        }
        if (i == needle.size()) {
            return true;
        }
    }
    return false;
}

// Keeps the probe honest: a call that leaves the bytes on its stack, a few
// frames down as a command's payload lies, is seen. (The probe's own frame
// covers the frame just below the caller's.)
__attribute__((noinline)) void copy_to_stack(const Bytes &secret) {
    unsigned char copy[64];
    std::memcpy(copy, secret.data(), std::min(secret.size(), sizeof copy));
    // Keep the copy: the compiler must assume the stack is read.
    asm volatile("" : : "r"(copy) : "memory");
}

__attribute__((noinline)) void leave_on_stack(const Bytes &secret) {
    unsigned char frame[256];
    std::memset(frame, 0, sizeof frame);
    asm volatile("" : : "r"(frame) : "memory");
    copy_to_stack(secret);
}

const Bytes kKey = {0xC7, 0x3E, 0x91, 0x5B, 0xD4, 0xA8};

TEST(DeadStack, TheProbeSeesBytesLeftBehind) {
    leave_on_stack(kKey);
    EXPECT_TRUE(dead_stack_holds(kKey));
}

struct Secret {
    const char *name;
    int (*call)(const unsigned char *secret, Outputs &out);
    Bytes secret;
    Bytes reply; // data of a successful reply
};

void PrintTo(const Secret &c, std::ostream *os) {
    *os << c.name;
}

class SecretOnStack : public ::testing::TestWithParam<Secret> {};

TEST_P(SecretOnStack, IsGoneOnceTheCallReturns) {
    const Secret &c = GetParam();
    const GuardedInput in(c.secret);
    // A sequence of the secret that nothing but a copy of it can hold.
    const Bytes needle(
        c.secret.begin(),
        c.secret.begin() +
            static_cast<long>(std::min<std::size_t>(c.secret.size(), 16)));
    for (const std::uint8_t status : {std::uint8_t{0x00}, std::uint8_t{0x01}}) {
        SCOPED_TRACE(static_cast<int>(status));
        Outputs out;
        Bed::get().reader().expect(Step::answer(status, c.reply));
        const int result = c.call(in.get(), out);
        const bool left = dead_stack_holds(needle);
        EXPECT_EQ(result, status == 0 ? CORVEX_OK : CORVEX_ERR_STATUS);
        EXPECT_FALSE(left) << "a copy of the secret stayed on the stack";
        Bed::get().settle();
    }
}

Bytes sequence(std::size_t n, std::uint8_t first) {
    Bytes out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(first + 37 * i);
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Catalogue, SecretOnStack,
    ::testing::Values(Secret{"rfM1Authentication2",
                             [](const unsigned char *key, Outputs &) {
                                 return rfM1Authentication2(0, 0x60, 0x04, key);
                             },
                             kKey,
                             {}},
                      Secret{"rfDownloadKey",
                             [](const unsigned char *keys, Outputs &) {
                                 return rfDownloadKey(0, 0x00, keys);
                             },
                             sequence(96, 0x81),
                             {}},
                      Secret{"rfDownloadKey2",
                             [](const unsigned char *keys, Outputs &) {
                                 return rfDownloadKey2(0, 0x01, keys);
                             },
                             sequence(12, 0x95),
                             {}},
                      Secret{"rfNtagPasswordAuth",
                             [](const unsigned char *password, Outputs &o) {
                                 return rfNtagPasswordAuth(
                                     0, password, o.data(), o.length());
                             },
                             Bytes{0xE9, 0x1C, 0x7A, 0x46}, Bytes{0x80, 0x80}}),
    [](const ::testing::TestParamInfo<Secret> &p) {
        return std::string(p.param.name);
    });

} // namespace
} // namespace corvex::test

int main(int argc, char **argv) {
    return corvex::test::run_tests_on_bed(argc, argv);
}
