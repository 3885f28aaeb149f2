// alloc_counter.cpp - the interposed allocator. It forwards to the C
// library's own entry points and counts only on an armed thread, so the
// test framework and the answering thread do not blur the figure.
#include "alloc_counter.hpp"

#include <cerrno>
#include <cstdlib>

#include <malloc.h>

extern "C" {
// Forwarding needs these separate names: a call to malloc from inside the malloc defined below
// would recurse without end.
void *__libc_malloc(std::size_t size);
void *__libc_calloc(std::size_t count, std::size_t size);
void *__libc_realloc(void *p, std::size_t size);
void *__libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void *p);
}

namespace corvex::bench {
namespace {

// Both variables are constant-initialized, so touching them inside malloc runs no initializer that
// could itself allocate.
thread_local bool t_armed = false;
thread_local HeapCalls t_calls;

void count_allocation() {
    if (t_armed) {
        ++t_calls.allocations;
    }
}

} // namespace

void arm_heap_counter() {
    // Arming again discards whatever an earlier run on this thread had counted.
    t_calls = {};
    t_armed = true;
}

HeapCalls disarm_heap_counter() {
    t_armed = false;
    return t_calls;
}

} // namespace corvex::bench

using corvex::bench::count_allocation;

extern "C" {

void *malloc(std::size_t size) {
    count_allocation();
    return __libc_malloc(size);
}

void *calloc(std::size_t count, std::size_t size) {
    count_allocation();
    return __libc_calloc(count, size);
}

void *realloc(void *p, std::size_t size) {
    // One call counts as one allocation, even if the block is resized in place; frees stays
    // unchanged.
    count_allocation();
    return __libc_realloc(p, size);
}

void *reallocarray(void *p, std::size_t count, std::size_t size) {
    count_allocation();
    // Dividing detects overflow before the product can wrap. With 64-bit sizes, count 2^33 and
    // size 2^31 would multiply to 0; the limit is 2^33 - 1, so the call is refused and p stays
    // untouched.
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) {
        return nullptr;
    }
    return __libc_realloc(p, count * size);
}

void *memalign(std::size_t alignment, std::size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}

void *aligned_alloc(std::size_t alignment, std::size_t size) {
    count_allocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void **out, std::size_t alignment, std::size_t size) {
    count_allocation();
    void *p = __libc_memalign(alignment, size);
    // On failure *out keeps its old value.
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

void free(void *p) {
    if (p != nullptr && corvex::bench::t_armed) {
        ++corvex::bench::t_calls.frees;
    }
    __libc_free(p);
}

} // extern "C"
