// heap_test.cpp - no exchange of the catalogue takes heap memory, so no
// command can fail for want of it. The program replaces malloc, calloc and
// realloc with counting wrappers around the C library's own allocator; only
// allocations on the test's thread while a command runs are counted, so the
// reader thread on the other end of the line does not disturb the count.
#include "bed.hpp"
#include "rows.hpp"

#include <cstddef>

extern "C" {
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
}

namespace {

thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;

void count() {
    if (t_counting) {
        ++t_allocations;
    }
}

} // namespace

extern "C" {
void *malloc(std::size_t size) {
    count();
    return __libc_malloc(size);
}
void *calloc(std::size_t n, std::size_t size) {
    count();
    return __libc_calloc(n, size);
}
void *realloc(void *p, std::size_t size) {
    count();
    return __libc_realloc(p, size);
}
}

namespace corvex::test {
namespace {

// Allocations the calling thread makes inside `call`.
template <class Call> std::size_t allocations_in(Call &&call, int &result) {
    t_allocations = 0;
    t_counting = true;
    result = call();
    t_counting = false;
    return t_allocations;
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

} // namespace
} // namespace corvex::test

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new corvex::test::Bed);
    return RUN_ALL_TESTS();
}
