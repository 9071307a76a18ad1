#include "url/test_alloc_fault.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_armed{false};
std::atomic<int> g_allowed{0};
std::atomic<int> g_to_refuse{0};
std::atomic<bool> g_refused{false};

// Takes one from counter if it is above 0; whether it did.
bool TakeOne(std::atomic<int>& counter) {
  int n = counter.load(std::memory_order_relaxed);
  while (n > 0 && !counter.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

void* Allocate(std::size_t size) {
  if (g_armed.load(std::memory_order_relaxed) && !TakeOne(g_allowed) && TakeOne(g_to_refuse)) {
    g_refused.store(true, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vxtest {

AllocFault::AllocFault(int allowed, int refused) {
  g_refused.store(false);
  g_allowed.store(allowed);
  g_to_refuse.store(refused);
  g_armed.store(true);
}

AllocFault::~AllocFault() { g_armed.store(false); }

bool AllocFault::refused() const { return g_refused.load(); }

}  // namespace vxtest
