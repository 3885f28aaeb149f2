// alloc_counter.hpp - counts the heap calls made on one thread while it is
// armed. The counting malloc, calloc, realloc, free and friends are defined
// in alloc_counter.cpp and, living in the executable, take the place of the
// C library's for every shared object of the process, libcorvex included.
#pragma once

#include <cstddef>

namespace corvex::bench {

struct HeapCalls {
    std::size_t allocations = 0; // malloc, calloc, realloc, aligned forms
    std::size_t frees = 0;       // free of a non-null pointer
};

// Starts counting on the calling thread from zero.
void arm_heap_counter();
// Stops counting on the calling thread and returns what it saw.
HeapCalls disarm_heap_counter();

} // namespace corvex::bench
