#pragma once
// Counts the program's heap allocations, so a benchmark can show that a hot
// path allocates nothing. Include it from exactly one file of a benchmark
// program: it replaces the global operator new and delete.
#include <atomic>
#include <cstdlib>
#include <new>

namespace tirlo::bench {

inline std::atomic<long> gAllocations{0};

// The number of allocations made so far.
inline long AllocationCount() { return gAllocations.load(std::memory_order_relaxed); }

}  // namespace tirlo::bench

// Replacing the global allocator pairs malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  tirlo::bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
