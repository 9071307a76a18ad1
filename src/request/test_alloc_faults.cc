#include "request/test_alloc_faults.h"

#include <cstdlib>
#include <new>

namespace {

// Plain thread-local flags: reading them allocates nothing.
thread_local bool t_fail_nothrow = false;
thread_local bool t_fail_throwing = false;

void* Allocate(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }

void* AllocateOrThrow(std::size_t size) {
  void* p = t_fail_throwing ? nullptr : Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(std::size_t size) noexcept {
  return t_fail_nothrow ? nullptr : Allocate(size);
}

}  // namespace

namespace vxtest {

AllocFaultScope::AllocFaultScope(AllocFault fault) {
  t_fail_nothrow = fault != AllocFault::kThrowing;
  t_fail_throwing = fault != AllocFault::kNothrow;
}

AllocFaultScope::~AllocFaultScope() {
  t_fail_nothrow = false;
  t_fail_throwing = false;
}

}  // namespace vxtest

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
