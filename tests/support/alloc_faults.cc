/*
 * Replaces the global operator new and delete with malloc-based ones that can refuse chosen
 * allocations. A scope sets thread-local values, and each replaced new consults them through
 * Refuse before it calls malloc. Other threads are unaffected. A thread has one set of values, so
 * its scopes must not overlap: a second one overwrites the first, and its end disarms both.
 */
#include "alloc_faults.h"

#include <cstdlib>
#include <new>

namespace {

// Plain thread-local values: reading them allocates nothing.
thread_local bool t_armed = false;
thread_local bool t_fail_nothrow = false;
thread_local bool t_fail_throwing = false;
thread_local long t_allowed = 0;
thread_local long t_to_refuse = 0;
thread_local bool t_refused = false;

// Whether this allocation is one to refuse.
bool Refuse(bool nothrow) {
  if (!t_armed || !(nothrow ? t_fail_nothrow : t_fail_throwing)) return false;
  // Allowed allocations are used up before refusals start. With allowed 2 and refused 1, calls one
  // and two pass, the third fails and the fourth passes.
  if (t_allowed > 0) {
    --t_allowed;
    return false;
  }
  if (t_to_refuse <= 0) return false;
  --t_to_refuse;
  t_refused = true;
  return true;
}

void* AllocateOrThrow(std::size_t size) {
  // malloc(0) may return null, which would look like a failure, so an empty request asks for one
  // byte.
  void* p = Refuse(false) ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(std::size_t size) noexcept {
  return Refuse(true) ? nullptr : std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace vxsafe::test {

AllocFaultScope::AllocFaultScope(AllocFault kind, long allowed, long refused) {
  t_fail_nothrow = kind != AllocFault::kThrowing;
  t_fail_throwing = kind != AllocFault::kNothrow;
  t_allowed = allowed;
  t_to_refuse = refused;
  t_refused = false;
  t_armed = true;
}

AllocFaultScope::~AllocFaultScope() { t_armed = false; }

bool AllocFaultScope::refused() const { return t_refused; }

}  // namespace vxsafe::test

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateOrNull(size);
}
// Memory from the replaced forms of new comes from malloc, so it has to go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
