// A load that runs out of memory at any allocation hands back an empty set and the failure
// code, never a set that looks complete. The allocation failure is injected by replacing the
// global allocation functions of this test binary: armed on one thread, the n-th allocation
// from then on throws std::bad_alloc.

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "host_library.h"
#include "rules/rule_loader.h"

namespace {

thread_local long t_allocations_until_failure = -1;  // -1: not armed
thread_local bool t_failure_injected = false;

void* Allocate(std::size_t size) {
  if (t_allocations_until_failure >= 0 && t_allocations_until_failure-- == 0) {
    t_failure_injected = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* AllocateNoThrow(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}

// Fails the n-th allocation (0-based) made on this thread from now on, exactly once.
void FailAllocation(long n) {
  t_failure_injected = false;
  t_allocations_until_failure = n;
}

// Disarms; true when the failure was injected.
bool Disarm() {
  t_allocations_until_failure = -1;
  return t_failure_injected;
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return AllocateNoThrow(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

TEST(RuleLoaderOutOfMemoryTest, EveryFailedAllocationEmptiesTheSet) {
  vxtest::TempDir dir;
  // Two sites, a value past the first read buffer and several path patterns: every kind of
  // allocation of a load is on the way.
  dir.Write("SsRule.ini",
            "[Configurations]\nCount=2\n"
            "[Configuration0]\nid=first-site-with-a-long-identifier\ntype=active\n"
            "[Configuration1]\nid=s2\nHttpType=1\n"
            "[Rule_first-site-with-a-long-identifier]\nHost=*.example-search.com\n"
            "Paths=/search*|/images*results*|/v\nName=safe\nValue=" +
                std::string(300, 'v') +
                "\n"
                "[Rule_s2]\nHost=h\nName=PREF\nValue=f2=8000000\n");
  const std::string path = (dir.path() / "SsRule.ini").string();
  SafeSearchRuleSet reference;
  ASSERT_EQ(LoadSafeSearchRulesFromFile(path, reference), 0);
  ASSERT_EQ(reference.configs.size(), 2u);

  long failed_loads = 0;
  bool reached_the_end = false;
  for (long n = 0; n < 100000 && !reached_the_end; ++n) {
    SafeSearchRuleSet set;
    FailAllocation(n);
    const int32_t code = LoadSafeSearchRulesFromFile(path, set);
    reached_the_end = !Disarm();
    if (code == kRuleLoadOutOfMemory) {
      ++failed_loads;
      EXPECT_TRUE(set.configs.empty() && set.rules.empty()) << "allocation " << n;
    } else {
      // A load that succeeded must be the whole of it, not defaults put in for a lost read.
      EXPECT_EQ(code, 0) << "allocation " << n;
      EXPECT_TRUE(set.configs == reference.configs && set.rules == reference.rules)
          << "allocation " << n << " gave " << set.configs.size() << " configurations";
    }
  }
  EXPECT_TRUE(reached_the_end);
  EXPECT_GT(failed_loads, 20);
}

}  // namespace
