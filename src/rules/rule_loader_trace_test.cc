#include <gtest/gtest.h>

#include "host_library.h"
#include "rules/rule_loader.h"
#include "test_trace_recorder.h"
#include "trace/trace_points.h"

using vxsafe::rules::RuleDefect;

namespace {

// The loader's points in order with their arguments: begin, "Count" with the full path,
// each configuration and each rule, end.
TEST(RuleLoaderTraceTest, PointsCarryPathConfigurationAndRule) {
  vxsafe::test::TempDir dir;
  dir.Write("SsRule.ini",
            "[Configurations]\nCount=1\n[Configuration0]\nid=s\nenable=0\ntype=t\n"
            "HttpType=1\nApplyType=1\n[Rule_s]\nHost=*.h\nPaths=/a|/b\nName=n\nValue=v\n");
  const std::string path = (dir.path() / "SsRule.ini").string();
  vxsafe::test::LinkedTraceRecorder recorder(vxsafe::trace::kLevelVerbose,
                                             vxsafe::trace::kFlagEngine);
  SafeSearchRuleSet set;
  ASSERT_EQ(LoadSafeSearchRules(path, set), 0);

  const auto records = recorder.Of(vxsafe::trace::kSiteTrace);
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0].number, 33);
  EXPECT_TRUE(records[0].args.empty());

  EXPECT_EQ(records[1].number, 34);
  ASSERT_EQ(records[1].args.size(), 2u);
  EXPECT_EQ(records[1].TextArg(0), path);
  EXPECT_EQ(records[1].IntArg(1), 0);

  EXPECT_EQ(records[2].number, 35);
  ASSERT_EQ(records[2].args.size(), 6u);
  EXPECT_EQ(records[2].TextArg(0), "Configuration0");
  EXPECT_EQ(records[2].TextArg(1), "s");
  EXPECT_EQ(records[2].IntArg(2), 0);
  EXPECT_EQ(records[2].TextArg(3), "t");
  EXPECT_EQ(records[2].IntArg(4), 1);
  EXPECT_EQ(records[2].IntArg(5), 1);

  EXPECT_EQ(records[3].number, 36);
  ASSERT_EQ(records[3].args.size(), 5u);
  const std::vector<std::string> rule = {records[3].TextArg(0), records[3].TextArg(1),
                                         records[3].TextArg(2), records[3].TextArg(3),
                                         records[3].TextArg(4)};
  EXPECT_EQ(rule, (std::vector<std::string>{"Rule_s", "*.h", "/a|/b", "n", "v"}));

  EXPECT_EQ(records[4].number, 37);
}

// A rule passed over says so at the information level, with its section and defect.
TEST(RuleLoaderTraceTest, APassedOverRuleIsTold) {
  vxsafe::test::TempDir dir;
  dir.Write("SsRule.ini", "[Configurations]\nCount=1\n[Configuration0]\nid=s\n[Rule_s]\nHots=h\n");
  vxsafe::test::LinkedTraceRecorder recorder(vxsafe::trace::kLevelInfo, vxsafe::trace::kFlagEngine);
  SafeSearchRuleSet set;
  ASSERT_EQ(LoadSafeSearchRules((dir.path() / "SsRule.ini").string(), set), 0);
  const auto records = recorder.Of(vxsafe::trace::kSiteTrace);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().number, 38);
  ASSERT_EQ(records.back().args.size(), 2u);
  EXPECT_EQ(records.back().TextArg(0), "Rule_s");
  EXPECT_EQ(records.back().IntArg(1), static_cast<int32_t>(RuleDefect::kNoSection));
}

}  // namespace
