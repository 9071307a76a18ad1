// A load that runs out of memory at any allocation hands back an empty set and the failure
// code, never a set that looks complete: the n-th allocation of a load is made to fail, for
// every n until a load gets through untouched.

#include <gtest/gtest.h>

#include <string>

#include "alloc_faults.h"
#include "host_library.h"
#include "rules/rule_loader.h"

using vxsafe::rules::kRuleLoadOutOfMemory;

namespace {

TEST(RuleLoaderOutOfMemoryTest, EveryFailedAllocationEmptiesTheSet) {
  vxsafe::test::TempDir dir;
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
  ASSERT_EQ(LoadSafeSearchRules(path, reference), 0);
  ASSERT_EQ(reference.configs.size(), 2u);

  long failed_loads = 0;
  bool reached_the_end = false;
  for (long n = 0; n < 100000 && !reached_the_end; ++n) {
    SafeSearchRuleSet set;
    int32_t code = 0;
    {
      vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kAll, n, 1);
      code = LoadSafeSearchRules(path, set);
      reached_the_end = !fault.refused();
    }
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
