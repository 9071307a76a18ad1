#include <gtest/gtest.h>

#include "common/srclib/VxComn_String.h"
#include "test_trace_recorder.h"
#include "trace/trace_points.h"

namespace {

// The failed lookup is the one point of its set and tests its own flag bit (0x8), not the
// engine's: a logger that enabled only the engine flag never sees it.
TEST(ModuleDirectoryTraceTest, FailedLookupSendsTheSystemErrorUnderItsOwnFlag) {
  auto* bad_handle = reinterpret_cast<vxsafe::platform::ModuleHandle>(uintptr_t{16});
  {
    vxsafe::test::LinkedTraceRecorder engine_flag_only(vxsafe::trace::kLevelVerbose,
                                                       vxsafe::trace::kFlagEngine);
    EXPECT_EQ(VxCommon::GetModuleDirectory(bad_handle), "");
    EXPECT_TRUE(engine_flag_only.Of(vxsafe::trace::kModuleDirTrace).empty());
  }
  vxsafe::test::LinkedTraceRecorder recorder(vxsafe::trace::kLevelError,
                                             vxsafe::trace::kFlagModuleDir);
  EXPECT_EQ(VxCommon::GetModuleDirectory(bad_handle), "");
  const auto records = recorder.Of(vxsafe::trace::kModuleDirTrace);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].number, 10);
  ASSERT_EQ(records[0].args.size(), 1u);
  EXPECT_EQ(records[0].args[0].size(), 4u);
  EXPECT_NE(records[0].IntArg(0), 0);  // the platform's reason
}

}  // namespace
