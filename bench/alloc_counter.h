// A counting allocator for the benchmarks: alloc_counter.cc replaces the global operator new
// and delete of the program (every form) with malloc-based ones that count the allocations of
// the calling thread. The engine library reaches the program's operator new, so its
// allocations are counted too.

#ifndef VXSAFE_BENCH_ALLOC_COUNTER_H_
#define VXSAFE_BENCH_ALLOC_COUNTER_H_

#include <cstdint>

namespace vxsafe::bench {

// Allocations made by the calling thread since it started. Thread-local: counting writes no
// cache line that another thread reads.
uint64_t ThreadAllocations();

}  // namespace vxsafe::bench

#endif  // VXSAFE_BENCH_ALLOC_COUNTER_H_
