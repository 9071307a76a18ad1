// The rule file stays exact although scans reuse what they built from it: every scan sees
// SsRule.ini as it is at that moment. The writes here are the hard cases for a cache that
// validates by metadata: rewrites in place between two contents of one size whose timestamp
// is set back to the same value, a deletion, and files renamed into place with the size and
// timestamp of the file they replace.
//
// On POSIX the OS layer is also made to see timestamps of one-second granularity, as coarse
// file systems give them, so that only the content can tell the writes apart.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "VxsafeFlt.h"
#include "host_library.h"

#if !defined(_WIN32)
#include <sys/stat.h>

#include "platform/posix/profile_file.h"
#endif

namespace {

namespace fs = std::filesystem;

// One search site whose searches get safe=<value>.
std::string Rules(const std::string& value) {
  return "[Configurations]\r\nCount=1\r\n[Configuration0]\r\nid=s\r\ntype=active\r\n"
         "[Rule_s]\r\nHost=www.fresh.test\r\nPaths=/search*\r\nName=safe\r\nValue=" +
         value + "\r\n";
}

const std::string kRequest = "GET /search?q=x HTTP/1.1\r\nHost: www.fresh.test\r\n\r\n";

std::string Rewritten(const std::string& value) {
  return "GET /search?safe=" + value + "&q=x HTTP/1.1\r\nHost: www.fresh.test\r\n\r\n";
}

// Writes content over the file in place (same file, truncated and written in one write).
bool WriteInPlace(const fs::path& path, const std::string& content) {
  std::FILE* f = std::fopen(path.string().c_str(), "r+b");
  if (f == nullptr) f = std::fopen(path.string().c_str(), "wb");
  if (f == nullptr) return false;
  fs::resize_file(path, 0);
  const bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
  return std::fclose(f) == 0 && ok;
}

#if !defined(_WIN32)
void CoarseTimestamps(struct stat* st) {
  st->st_mtim.tv_nsec = 0;
  st->st_ctim.tv_nsec = 0;
}
#endif

class RuleFileFreshnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    vxplat::posix::SetProfileStatFilterForTesting(&CoarseTimestamps);
#endif
    lib_ = vxtest::HostLibrary::Load(Rules("alpha").c_str());
    ASSERT_NE(lib_, nullptr);
    ASSERT_EQ(lib_->Init(vxtest::RecordingCallbacks()), 0);
    const VxpeContextParams params{1, 0};
    context_ = lib_->CreateContext(&params);
    ASSERT_NE(context_, nullptr);
    rule_file_ = lib_->dir().path() / "SsRule.ini";
  }
  void TearDown() override {
    if (lib_ != nullptr && context_ != nullptr) lib_->FreeContext(context_);
#if !defined(_WIN32)
    vxplat::posix::SetProfileStatFilterForTesting(nullptr);
#endif
  }

  // The scan's result: the rewritten request, or "" when it is sent unchanged.
  std::string Scan() {
    bool changed = false;
    int32_t rc = -1;
    std::string text = lib_->ScanText(context_, kRequest, &changed, &rc);
    EXPECT_EQ(rc, 0);
    return changed ? text : std::string();
  }

  std::unique_ptr<vxtest::HostLibrary> lib_;
  VxpeContextHandle context_ = nullptr;
  fs::path rule_file_;
};

TEST_F(RuleFileFreshnessTest, SameSizeRewritesInPlaceAreEachSeenByTheNextScan) {
  ASSERT_EQ(Scan(), Rewritten("alpha"));
  const fs::file_time_type stamp = fs::last_write_time(rule_file_);
  const std::string values[] = {"bravo", "alpha"};
  ASSERT_EQ(Rules(values[0]).size(), Rules(values[1]).size());
  for (int i = 0; i < 300; ++i) {
    const std::string& value = values[i % 2];
    ASSERT_TRUE(WriteInPlace(rule_file_, Rules(value))) << "write " << i;
    fs::last_write_time(rule_file_, stamp);  // size and timestamp as before the write
    ASSERT_EQ(Scan(), Rewritten(value)) << "scan after write " << i;
  }
}

TEST_F(RuleFileFreshnessTest, DeletingTheFileGivesTheNoRulesResultOnTheNextScan) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Scan(), Rewritten("alpha")) << "round " << i;
    lib_->RemoveRules();
    ASSERT_EQ(Scan(), "") << "round " << i;
    lib_->WriteRules(Rules("alpha"));
  }
}

TEST_F(RuleFileFreshnessTest, AFileRenamedIntoPlaceIsPickedUpAtOnce) {
  ASSERT_EQ(Scan(), Rewritten("alpha"));
  const std::string values[] = {"bravo", "alpha", "charl"};
  for (int i = 0; i < 60; ++i) {
    const std::string& value = values[i % 3];
    // A new file with the size and the timestamp of the one it replaces.
    const fs::path next = lib_->dir().path() / "next.ini";
    ASSERT_TRUE(WriteInPlace(next, Rules(value))) << "write " << i;
    fs::last_write_time(next, fs::last_write_time(rule_file_));
    fs::rename(next, rule_file_);
    ASSERT_EQ(Scan(), Rewritten(value)) << "scan after rename " << i;
  }
}

}  // namespace
