#include "common/srclib/VxComn_String.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/srclib/VxComn_IniFile.h"
#include "test_module_handle.h"

namespace {

TEST(FormatTest, FormsTheEngineTexts) {
  std::string out;
  EXPECT_TRUE(VxCommon::String::Format(out, "%u", 7u));
  EXPECT_EQ(out, "7");
  EXPECT_TRUE(VxCommon::String::Format(out, "Configuration%u", 10u));
  EXPECT_EQ(out, "Configuration10");
  EXPECT_TRUE(VxCommon::String::Format(out, "Rule_%s", ""));
  EXPECT_EQ(out, "Rule_");
  EXPECT_TRUE(VxCommon::String::Format(out, "%u", 4294967295u));
  EXPECT_EQ(out, "4294967295");
}

// The buffer starts at 256 bytes: 255 characters fit, 256 need the second attempt. Every
// length must come back whole, and the earlier content of the destination must never show.
TEST(FormatTest, TextsAroundTheBufferStepsComeBackWhole) {
  for (size_t length : {0u, 1u, 254u, 255u, 256u, 257u, 511u, 512u, 513u, 10000u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    const std::string text(length, 'x');
    std::string out(600, 'o');
    ASSERT_TRUE(VxCommon::String::Format(out, "%s", text.c_str()));
    EXPECT_EQ(out, text);
  }
}

// A retry must read the arguments from the first one again, not where the cut attempt ended.
TEST(FormatTest, RetryStartsAgainFromTheFirstArgument) {
  const std::string head(300, 'h');
  std::string out;
  EXPECT_TRUE(VxCommon::String::Format(out, "%s|%d|%s|%u", head.c_str(), -42, "tail", 9u));
  EXPECT_EQ(out, head + "|-42|tail|9");
}

TEST(FormatTest, BufferSizesAre256) {
  EXPECT_EQ(VxCommon::String::BufferStartSize(), 256u);
  EXPECT_EQ(VxCommon::String::BufferGrowthStep(), 256u);
}

TEST(AppendBackslashTest, AppendsOnlyWhenMissing) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"", ""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\dir", "C:\\dir\\"},
      {"/tmp/dir/", "/tmp/dir/\\"},  // only a backslash counts
      {"\\", "\\"},
  };
  for (const Row& row : rows) {
    std::string text = row.in;
    VxCommon::AppendBackslash(text);
    EXPECT_EQ(text, row.out) << "input \"" << row.in << "\"";
  }
}

TEST(ExceptionTest, CodesAndSourcesThrownByPointer) {
  VxCommon::Exception::Base base;
  EXPECT_EQ(base.GetCode(), 0);
  base.SetCode(-5);
  EXPECT_EQ(base.GetCode(), -5);

  VxCommon::String::Exception no_source(3, nullptr);
  EXPECT_EQ(no_source.GetCode(), 3);
  EXPECT_EQ(no_source.GetSourceFile(), "");

  // Thrown by pointer and deleted through the root: the derived member must be freed too (the
  // sanitizer build sees a leak or a mismatched delete otherwise).
  try {
    throw new VxCommon::Storage::Exception(160, "VxComn_IniFile");
  } catch (VxCommon::Exception::Base* e) {
    std::unique_ptr<VxCommon::Exception::Base> owned(e);
    EXPECT_EQ(e->GetCode(), 160);
    auto* storage = dynamic_cast<VxCommon::Storage::Exception*>(e);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->GetSourceFile(), "VxComn_IniFile");
  }
  try {
    throw new VxCommon::String::Exception(1, "VxComn_String");
  } catch (VxCommon::Exception::Base* e) {
    std::unique_ptr<VxCommon::Exception::Base> owned(e);
    EXPECT_EQ(static_cast<VxCommon::String::Exception*>(e)->GetSourceFile(), "VxComn_String");
  }
}

// The expected directory of the module that holds the OS layer's functions: the OS layer's shared
// library on POSIX, the test executable itself on Windows (the layer is linked statically).
TEST(GetModuleDirectoryTest, DirectoryOfALoadedModuleEndsWithTheSeparator) {
  vxsafe::platform::ModuleHandle module =
      vxsafe::test::ModuleHandleOf(reinterpret_cast<const void*>(&vxsafe::platform::GetLastError));
  ASSERT_NE(module, nullptr);
  const std::string dir = VxCommon::GetModuleDirectory(module);
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), vxsafe::platform::PathSeparator());
  EXPECT_NE(dir.substr(0, dir.size() - 1).back(), vxsafe::platform::PathSeparator()) << dir;
  const std::filesystem::path got(dir.substr(0, dir.size() - 1));
  const std::filesystem::path expected(VXSAFE_TEST_PLATFORM_MODULE_DIR);
  std::error_code ec;
  EXPECT_TRUE(got.lexically_normal() == expected.lexically_normal() ||
              std::filesystem::equivalent(got, expected, ec))
      << dir << " vs " << expected.string();
}

TEST(GetModuleDirectoryTest, BadHandleGivesTheEmptyText) {
  EXPECT_EQ(
      VxCommon::GetModuleDirectory(reinterpret_cast<vxsafe::platform::ModuleHandle>(uintptr_t{16})),
      "");
}

}  // namespace
