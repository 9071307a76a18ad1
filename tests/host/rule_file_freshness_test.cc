// The rule file stays exact although scans reuse what they built from it: every scan sees
// SsRule.ini as it is at that moment. The writes here are the hard cases for a cache that
// validates by metadata: rewrites in place between two contents of one size whose timestamp
// is set back to the same value, a deletion, and files renamed into place with the size and
// timestamp of the file they replace.
//
// On POSIX the OS layer is also made to see timestamps of one-second granularity, as coarse
// file systems give them, so that only the content can tell the writes apart; and every case
// runs with the inotify fast path and with the stat of every scan alone. The further cases:
// a symbolic link on the path swapped, the library's directory renamed away and another put in
// its place, a write through a hard link, and a process that forks after a scan.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "VxsafeFlt.h"
#include "host_library.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "forked_child.h"
#include "platform/posix/profile_file.h"
#include "platform/posix/profile_watch.h"
#include "whole_second_stamps.h"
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

// The parameter: whether the POSIX layer's inotify fast path is on.
class RuleFileFreshnessTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
#if !defined(_WIN32)
    vxsafe::platform::posix::SetProfileStatFilterForTesting(&vxsafe::test::WholeSecondStamps);
    vxsafe::platform::posix::SetProfileWatchEnabledForTesting(GetParam());
#endif
    lib_ = vxsafe::test::HostLibrary::Load(Rules("alpha").c_str());
    ASSERT_NE(lib_, nullptr);
    ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
    const VxpeContextParams params{1, 0};
    context_ = lib_->CreateContext(&params);
    ASSERT_NE(context_, nullptr);
    rule_file_ = lib_->dir().path() / "SsRule.ini";
  }
  void TearDown() override {
    if (lib_ != nullptr && context_ != nullptr) lib_->FreeContext(context_);
#if !defined(_WIN32)
    vxsafe::platform::posix::SetProfileStatFilterForTesting(nullptr);
    vxsafe::platform::posix::SetProfileWatchEnabledForTesting(true);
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

  std::unique_ptr<vxsafe::test::HostLibrary> lib_;
  VxpeContextHandle context_ = nullptr;
  fs::path rule_file_;
};

TEST_P(RuleFileFreshnessTest, SameSizeRewritesInPlaceAreEachSeenByTheNextScan) {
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

TEST_P(RuleFileFreshnessTest, DeletingTheFileGivesTheNoRulesResultOnTheNextScan) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(Scan(), Rewritten("alpha")) << "round " << i;
    lib_->RemoveRules();
    ASSERT_EQ(Scan(), "") << "round " << i;
    lib_->WriteRules(Rules("alpha"));
  }
}

TEST_P(RuleFileFreshnessTest, AFileRenamedIntoPlaceIsPickedUpAtOnce) {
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

#if !defined(_WIN32)
// Two contents of one size, for the cases that swap files.
const std::string kSwapValues[] = {"bravo", "alpha", "charl"};

// Writes the file and gives it the timestamp of the file at like, so that only its content (or
// its identity) tells it apart.
void WriteLike(const fs::path& path, const std::string& content, const fs::path& like) {
  ASSERT_TRUE(WriteInPlace(path, content));
  fs::last_write_time(path, fs::last_write_time(like));
}

// The cases below keep the file's real timestamps and let a copy age past the trust window
// (a timestamp tick after its change) before the file changes, so that the freshness check has
// to see the change; coarse timestamps would have every scan read the file again.
void LetCopiesAge() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// SsRule.ini -> ..data/SsRule.ini, ..data -> vN: a link swapped by renaming a new link over it,
// as deployments switch configuration versions.
TEST_P(RuleFileFreshnessTest, ASymbolicLinkSwappedOnThePathIsSeenAtOnce) {
  const fs::path dir = lib_->dir().path();
  for (int v = 0; v < 3; ++v) {
    fs::create_directory(dir / ("v" + std::to_string(v)));
    WriteLike(dir / ("v" + std::to_string(v)) / "SsRule.ini", Rules(kSwapValues[v]), rule_file_);
  }
  fs::remove(rule_file_);
  fs::create_symlink("..data/SsRule.ini", rule_file_);
  fs::create_directory_symlink("v0", dir / "..data");
  vxsafe::platform::posix::SetProfileStatFilterForTesting(nullptr);
  LetCopiesAge();
  ASSERT_EQ(Scan(), Rewritten(kSwapValues[0]));
  for (int i = 1; i < 30; ++i) {
    fs::create_directory_symlink("v" + std::to_string(i % 3), dir / "..data_tmp");
    fs::rename(dir / "..data_tmp", dir / "..data");
    ASSERT_EQ(Scan(), Rewritten(kSwapValues[i % 3])) << "swap " << i;
  }
}

// SsRule.ini -> ..data/SsRule.ini or ..alt/SsRule.ini, each of those links -> vN: changes at
// every lookup of the path, in a mixed order (a later one, then an earlier one, and back): the
// link of the version swapped, the first link pointed at the other one, and the file reached
// rewritten in place with the same size and timestamp.
TEST_P(RuleFileFreshnessTest, ChangesAtEveryLookupOfThePathInAnyOrderAreEachSeen) {
  const fs::path dir = lib_->dir().path();
  std::string values[3];
  for (int v = 0; v < 3; ++v) {
    values[v] = "x0" + std::to_string(v);
    fs::create_directory(dir / ("v" + std::to_string(v)));
    WriteLike(dir / ("v" + std::to_string(v)) / "SsRule.ini", Rules(values[v]), rule_file_);
  }
  const std::string links[2] = {"..data", "..alt"};
  int version_of[2] = {0, 1};
  int link = 0;
  fs::remove(rule_file_);
  fs::create_symlink(links[0] + "/SsRule.ini", rule_file_);
  fs::create_directory_symlink("v0", dir / links[0]);
  fs::create_directory_symlink("v1", dir / links[1]);
  vxsafe::platform::posix::SetProfileStatFilterForTesting(nullptr);
  LetCopiesAge();
  ASSERT_EQ(Scan(), Rewritten(values[0]));
  unsigned order = 12345;
  for (int i = 0; i < 24; ++i) {
    order = order * 1103515245u + 12345u;
    const unsigned kind = (order >> 16) % 3;
    const int version = version_of[link];
    if (kind == 0) {
      version_of[link] = (version + 1) % 3;
      fs::create_directory_symlink("v" + std::to_string(version_of[link]), dir / "..tmp");
      fs::rename(dir / "..tmp", dir / links[link]);
    } else if (kind == 1) {
      link = 1 - link;
      fs::create_symlink(links[link] + "/SsRule.ini", dir / "tmp.ini");
      fs::rename(dir / "tmp.ini", rule_file_);
    } else {
      const fs::path file = dir / ("v" + std::to_string(version)) / "SsRule.ini";
      values[version] = "x" + std::to_string(10 + i);  // every content its own value
      const auto stamp = fs::last_write_time(file);
      ASSERT_TRUE(WriteInPlace(file, Rules(values[version])));
      fs::last_write_time(file, stamp);
    }
    ASSERT_EQ(Scan(), Rewritten(values[version_of[link]])) << "change " << i << " kind " << kind;
    LetCopiesAge();
  }
}

// The file's own directory (where the library lies) renamed away and another with a file of the
// same size and timestamp put in its place: the path now names another file.
TEST_P(RuleFileFreshnessTest, TheDirectoryRenamedAwayAndAnotherPutInItsPlaceIsSeen) {
  const fs::path dir = lib_->dir().path();
  const fs::path away = dir.string() + ".away";
  vxsafe::platform::posix::SetProfileStatFilterForTesting(nullptr);
  LetCopiesAge();
  ASSERT_EQ(Scan(), Rewritten("alpha"));
  for (int i = 0; i < 6; ++i) {
    const std::string& value = kSwapValues[i % 3];
    const fs::path fresh = dir.string() + ".fresh";
    fs::create_directory(fresh);
    WriteLike(fresh / "SsRule.ini", Rules(value), rule_file_);
    LetCopiesAge();
    fs::rename(dir, away);
    fs::rename(fresh, dir);
    const std::string scanned = Scan();
    // The library file stays in the directory renamed away: bring it along for the next round.
    fs::rename(away / lib_->library_path().substr(lib_->library_path().rfind('/') + 1),
               lib_->library_path());
    fs::remove_all(away);
    ASSERT_EQ(scanned, Rewritten(value)) << "round " << i;
  }
}

// Another name of the same file, in another directory: the rule file's directory sees nothing.
TEST_P(RuleFileFreshnessTest, AWriteThroughAHardLinkIsSeen) {
  vxsafe::test::TempDir other;
  const fs::path alias = other.path() / "alias.ini";
  fs::create_hard_link(rule_file_, alias);
  vxsafe::platform::posix::SetProfileStatFilterForTesting(nullptr);
  const fs::file_time_type stamp = fs::last_write_time(rule_file_);
  for (int i = 0; i < 6; ++i) {
    const std::string& value = kSwapValues[i % 3];
    ASSERT_TRUE(WriteInPlace(alias, Rules(value)));
    fs::last_write_time(alias, stamp);
    ASSERT_EQ(Scan(), Rewritten(value)) << "write " << i;
    LetCopiesAge();
    ASSERT_EQ(Scan(), Rewritten(value)) << "write " << i << ", the copy trusted";
  }
}

// A process that forks after its first scan: parent and child each see every edit, whoever
// makes it, so neither may drain a queue the other relies on. The file's timestamps are left
// as they are and old enough to be trusted, so only the freshness check can tell.
TEST_P(RuleFileFreshnessTest, ParentAndChildOfAForkEachSeeEveryEdit) {
  vxsafe::platform::posix::SetProfileStatFilterForTesting(nullptr);
  LetCopiesAge();
  ASSERT_EQ(Scan(), Rewritten("alpha"));
  ASSERT_EQ(Scan(), Rewritten("alpha"));
  int to_child[2];
  int to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  vxsafe::test::ForkedChild child;
  ASSERT_GE(child.pid(), 0);
  char token = 0;
  if (child.pid() == 0) {
    // Child: wait for the parent's edit, scan, edit, let the parent scan.
    int status = read(to_child[0], &token, 1) == 1 && Scan() == Rewritten("bravo") ? 0 : 1;
    LetCopiesAge();
    if (Scan() != Rewritten("bravo")) status |= 2;  // trusted now, and still right
    if (!WriteInPlace(rule_file_, Rules("charl"))) status |= 4;
    if (write(to_parent[1], &token, 1) != 1) status |= 8;
    _exit(status);
  }
  ASSERT_TRUE(WriteInPlace(rule_file_, Rules("bravo")));
  EXPECT_EQ(Scan(), Rewritten("bravo"));
  LetCopiesAge();
  EXPECT_EQ(Scan(), Rewritten("bravo"));  // trusted again before the child edits
  ASSERT_EQ(write(to_child[1], &token, 1), 1);
  ASSERT_EQ(read(to_parent[0], &token, 1), 1);
  EXPECT_EQ(Scan(), Rewritten("charl"));
  int status = -1;
  const pid_t child_pid = child.pid();
  ASSERT_EQ(child.Wait(&status), child_pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: child missed the parent's edit, 2: then lost it, "
                                       "4 or 8: the child could not edit or signal";
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) close(fd);
}

// The fast path is on for a file on a local file system (so the cases above exercise it). In a
// child process, which starts a watch of its own: this process has watched many paths by now.
TEST(RuleFileWatchTest, IsOnForAFileOnALocalFileSystem) {
  auto lib = vxsafe::test::HostLibrary::Load(Rules("alpha").c_str());
  ASSERT_NE(lib, nullptr);
  ASSERT_EQ(lib->Init(vxsafe::test::RecordingCallbacks()), 0);
  const std::string path = (lib->dir().path() / "SsRule.ini").string();
  struct statfs fs;
  ASSERT_EQ(statfs(path.c_str(), &fs), 0);
  constexpr unsigned long kExt4 = 0xEF53, kTmpfs = 0x01021994, kXfs = 0x58465342,
                          kBtrfs = 0x9123683E;
  const unsigned long type = static_cast<unsigned long>(fs.f_type);
  if (type != kExt4 && type != kTmpfs && type != kXfs && type != kBtrfs) {
    GTEST_SKIP() << "not a local file system known here";
  }
  vxsafe::test::ForkedChild child;
  ASSERT_GE(child.pid(), 0);
  if (child.pid() == 0) {
    const VxpeContextParams params{1, 0};
    VxpeContextHandle context = lib->CreateContext(&params);
    bool changed = false;
    lib->ScanText(context, kRequest, &changed);
    const bool active = vxsafe::platform::posix::ProfileWatchActiveForTesting(path.c_str());
    lib->FreeContext(context);
    _exit(changed && active ? 0 : 1);
  }
  int status = -1;
  const pid_t child_pid = child.pid();
  ASSERT_EQ(child.Wait(&status), child_pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

INSTANTIATE_TEST_SUITE_P(WatchOnAndOff, RuleFileFreshnessTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "Stat"; });
#else
INSTANTIATE_TEST_SUITE_P(Windows, RuleFileFreshnessTest, ::testing::Values(false));
#endif

}  // namespace
