/*
 * Routes every operator new below through two helpers that bump a per-thread counter and then take
 * memory from malloc or aligned_alloc. The throwing forms pass the helper's result through
 * OrThrow, while the nothrow forms hand a null straight back. The deletes leave the counter alone,
 * so a caller measures a stretch of code by subtracting two readings of ThreadAllocations on the
 * same thread.
 */
#include "alloc_counter.h"

#include <cstdlib>
#include <new>

// Keeps the operators exported even when the program is built with hidden visibility; a shared
// library could not bind to them otherwise.
#define VXBENCH_EXPORT __attribute__((visibility("default")))

namespace {

thread_local uint64_t t_allocations = 0;

void* Allocate(std::size_t size) noexcept {
  // Counted before the attempt, so a request that malloc refuses counts as well.
  ++t_allocations;
  // malloc(0) may return null, which OrThrow would turn into bad_alloc, whereas operator new must
  // return a non-null pointer for size 0.
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateAligned(std::size_t size, std::align_val_t align) noexcept {
  ++t_allocations;
  // Size 20 with alignment 16 gives 35 / 16 = 2, hence 32 bytes; size 32 gives 47 / 16 = 2 and
  // stays at 32.
  const std::size_t a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  return std::aligned_alloc(a, (size + a - 1) / a * a);
}

// Kept apart from the helpers because they are noexcept: a throw inside them would end the
// program.
void* OrThrow(void* p) {
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

namespace vxsafe::bench {
uint64_t ThreadAllocations() { return t_allocations; }
}  // namespace vxsafe::bench

VXBENCH_EXPORT void* operator new(std::size_t size) { return OrThrow(Allocate(size)); }
VXBENCH_EXPORT void* operator new[](std::size_t size) { return OrThrow(Allocate(size)); }
VXBENCH_EXPORT void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
VXBENCH_EXPORT void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Allocate(size);
}
VXBENCH_EXPORT void* operator new(std::size_t size, std::align_val_t align) {
  return OrThrow(AllocateAligned(size, align));
}
VXBENCH_EXPORT void* operator new[](std::size_t size, std::align_val_t align) {
  return OrThrow(AllocateAligned(size, align));
}
VXBENCH_EXPORT void* operator new(std::size_t size, std::align_val_t align,
                                  const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}
VXBENCH_EXPORT void* operator new[](std::size_t size, std::align_val_t align,
                                    const std::nothrow_t&) noexcept {
  return AllocateAligned(size, align);
}

// std::free takes memory from both malloc and aligned_alloc, and ignores null, so the deletes need
// neither size nor alignment.
VXBENCH_EXPORT void operator delete(void* p) noexcept { std::free(p); }
VXBENCH_EXPORT void operator delete[](void* p) noexcept { std::free(p); }
VXBENCH_EXPORT void operator delete(void* p, std::size_t) noexcept { std::free(p); }
VXBENCH_EXPORT void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
VXBENCH_EXPORT void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
VXBENCH_EXPORT void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
VXBENCH_EXPORT void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
VXBENCH_EXPORT void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
VXBENCH_EXPORT void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
VXBENCH_EXPORT void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
VXBENCH_EXPORT void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
VXBENCH_EXPORT void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
