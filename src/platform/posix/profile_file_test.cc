// The private-profile functions on real files: what stands in place of the file, writes and
// their atomicity, and the cache, which must never hide a change.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alloc_faults.h"
#include "forked_child.h"
#include "host_library.h"
#include "platform/platform.h"
#include "platform/posix/profile_file.h"
#include "platform/profile_snapshot.h"
#include "whole_second_stamps.h"

namespace vxsafe::platform {
namespace {

namespace fs = std::filesystem;

std::string Read(const std::string& path, const char* section, const char* key,
                 const char* default_value = "(default)") {
  char buffer[256];
  const uint32_t n =
      GetPrivateProfileString(section, key, default_value, buffer, sizeof buffer, path.c_str());
  return std::string(buffer, n);
}

std::string Read(const ProfileSnapshot& snapshot, const char* section, const char* key) {
  char buffer[256];
  return std::string(buffer, snapshot.GetString(section, key, "(default)", buffer, sizeof buffer));
}

// Rewrites the file in place (same inode), as an editor that truncates and writes does.
void RewriteInPlace(const std::string& path, const std::string& content) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

TEST(ProfileFileTest, WhatStandsInPlaceOfTheFileReadsAsEmpty) {
  vxsafe::test::TempDir dir;
  const std::string base = dir.path().string();
  fs::create_directory(base + "/dir.ini");
  ASSERT_EQ(mkfifo((base + "/fifo.ini").c_str(), 0644), 0);
  dir.Write("file", "[s]\nk=v\n");
  fs::create_symlink(base + "/loop.ini", base + "/loop.ini");
  struct Case {
    const char* name;
    std::string path;
    uint32_t error;
  };
  const std::vector<Case> cases = {
      {"missing file", base + "/missing.ini", kErrorFileNotFound},
      {"missing directory", base + "/missing/x.ini", kErrorFileNotFound},
      {"directory", base + "/dir.ini", kErrorAccessDenied},
      {"pipe without writer", base + "/fifo.ini", kErrorAccessDenied},
      {"below a file", base + "/file/x.ini", kErrorPathNotFound},
      {"symbolic link loop", base + "/loop.ini", kErrorCantResolveFilename},
      {"empty path", "", kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.path, "s", "k"), "(default)");
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(GetPrivateProfileInt("s", "k", -4, c.path.c_str()), static_cast<uint32_t>(-4));
    const ProfileSnapshot snapshot = ProfileSnapshot::Take(c.path.c_str());
    EXPECT_NE(snapshot.Generation(), 0u);
    EXPECT_EQ(Read(snapshot, "s", "k"), "(default)");
  }
  EXPECT_EQ(GetPrivateProfileString("s", "k", "d", nullptr, 8, nullptr), 0u);
  char buffer[8];
  EXPECT_EQ(GetPrivateProfileString("s", "k", "d", buffer, sizeof buffer, nullptr), 1u);
}

TEST(ProfileFileTest, UnreadableFileReadsAsEmpty) {
  vxsafe::test::TempDir dir;
  dir.Write("locked.ini", "[s]\nk=v\n");
  const std::string path = (dir.path() / "locked.ini").string();
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  auto unreadable = [&] {
    return Read(path, "s", "k") == "(default)" && GetLastError() == kErrorAccessDenied &&
           GetPrivateProfileInt("s", "k", 3, path.c_str()) == 3;
  };
  if (geteuid() != 0) {
    EXPECT_TRUE(unreadable());
  } else {
    // Permissions do not stop root: read as another user in a child process.
    vxsafe::test::ForkedChild child;
    ASSERT_GE(child.pid(), 0);
    if (child.pid() == 0) {
      _exit(setgid(65534) == 0 && setuid(65534) == 0 && unreadable() ? 0 : 1);
    }
    int status = 0;
    const pid_t child_pid = child.pid();
    ASSERT_EQ(child.Wait(&status), child_pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_EQ(Read(path, "s", "k"), "v");
}

TEST(ProfileFileTest, NameWithoutSeparatorIsInTheCurrentDirectory) {
  vxsafe::test::TempDir dir;
  dir.Write("here.ini", "[s]\nk=here\n");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(Read("here.ini", "s", "k"), "here");
  EXPECT_TRUE(WritePrivateProfileString("s", "k", "written", "here.ini"));
  fs::current_path(old);
  EXPECT_EQ(dir.Read("here.ini"), "[s]\nk=written\n");
  EXPECT_EQ(Read("here.ini", "s", "k"), "(default)");  // another directory now
}

TEST(ProfileFileTest, WritesCreateReplaceAndKeepTheFile) {
  vxsafe::test::TempDir dir;
  const std::string path = (dir.path() / "w.ini").string();
  EXPECT_TRUE(WritePrivateProfileString("a", "k", "1", path.c_str()));
  EXPECT_EQ(dir.Read("w.ini"), "[a]\nk=1\n");
  EXPECT_TRUE(WritePrivateProfileString("a", "m", "2", path.c_str()));
  EXPECT_TRUE(WritePrivateProfileString("b", "n", "3", path.c_str()));
  EXPECT_TRUE(WritePrivateProfileString("A", "K", "4", path.c_str()));
  EXPECT_EQ(dir.Read("w.ini"), "[a]\nk=4\nm=2\n[b]\nn=3\n");
  EXPECT_EQ(Read(path, "a", "k"), "4");
  EXPECT_TRUE(WritePrivateProfileString("a", "m", nullptr, path.c_str()));
  EXPECT_TRUE(WritePrivateProfileString("b", nullptr, nullptr, path.c_str()));
  EXPECT_EQ(dir.Read("w.ini"), "[a]\nk=4\n");
  EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, path.c_str()));  // flush

  // A removal that finds nothing creates no file.
  const std::string absent = (dir.path() / "absent.ini").string();
  EXPECT_TRUE(WritePrivateProfileString("a", "k", nullptr, absent.c_str()));
  EXPECT_FALSE(fs::exists(absent));

  // The mode and a symbolic link to the file stay; no temporary file is left behind.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  fs::create_symlink(path, dir.path() / "link.ini");
  EXPECT_TRUE(WritePrivateProfileString("a", "k", "5", (dir.path() / "link.ini").c_str()));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.ini"));
  EXPECT_EQ(dir.Read("w.ini"), "[a]\nk=5\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"link.ini", "w.ini"}));
}

TEST(ProfileFileTest, RefusedWrites) {
  vxsafe::test::TempDir dir;
  fs::create_directory(dir.path() / "dir.ini");
  struct Case {
    const char* name;
    const char* section;
    std::string path;
    uint32_t error;
  };
  const std::vector<Case> cases = {
      {"directory in place", "s", (dir.path() / "dir.ini").string(), kErrorAccessDenied},
      {"missing directory", "s", (dir.path() / "no" / "x.ini").string(), kErrorPathNotFound},
      {"null section", nullptr, (dir.path() / "x.ini").string(), kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(WritePrivateProfileString(c.section, "k", "v", c.path.c_str()));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "v", nullptr));
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_FALSE(fs::exists(dir.path() / "x.ini"));
}

// Readers on other threads see the whole old file or the whole new one, never a part.
// Memory running out inside them makes the private-profile functions answer as the platform's
// own do, without an exception: a read gives its default, a write false (the file stays as it
// was), a snapshot is empty, each with the last error kErrorNotEnoughMemory. Every file is
// read for the first time under the fault, so nothing of it is cached yet.
TEST(ProfileFileTest, RunningOutOfMemoryGivesTheDefaultAndTheLastError) {
  vxsafe::test::TempDir dir;
  const std::string content = "[a-section-name-past-the-short-string-room]\nk=v\nn=7\n";
  const char* const section = "a-section-name-past-the-short-string-room";
  for (const char* name : {"text.ini", "int.ini", "write.ini", "take.ini", "list.ini"}) {
    dir.Write(name, content);
  }
  const auto path = [&](const char* name) { return (dir.path() / name).string(); };
  const std::string text_path = path("text.ini"), int_path = path("int.ini"),
                    write_path = path("write.ini"), take_path = path("take.ini");
  const ProfileSnapshot listed = ProfileSnapshot::Take(path("list.ini").c_str());
  ASSERT_NE(listed.Generation(), 0u);

  // Under the fault only the calls themselves run; their answers are checked after it.
  struct Answer {
    uint32_t value = 0;
    uint32_t error = 0;
  };
  Answer text, number, write, take, list;
  char text_buffer[64] = {};
  char list_buffer[64] = {};
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kAll);
    const auto answer = [](uint32_t value) { return Answer{value, GetLastError()}; };
    SetLastError(kErrorSuccess);
    text = answer(GetPrivateProfileString(section, "k", "dflt", text_buffer, sizeof text_buffer,
                                          text_path.c_str()));
    SetLastError(kErrorSuccess);
    number = answer(GetPrivateProfileInt(section, "n", 3, int_path.c_str()));
    SetLastError(kErrorSuccess);
    write = answer(WritePrivateProfileString(section, "k", "w", write_path.c_str()) ? 1 : 0);
    SetLastError(kErrorSuccess);
    take = answer(static_cast<uint32_t>(ProfileSnapshot::Take(take_path.c_str()).Generation()));
    SetLastError(kErrorSuccess);
    list = answer(listed.GetString(nullptr, nullptr, "dflt", list_buffer, sizeof list_buffer));
  }
  EXPECT_EQ(text.value, 4u);
  EXPECT_STREQ(text_buffer, "dflt");
  EXPECT_EQ(number.value, 3u);
  EXPECT_EQ(write.value, 0u);
  EXPECT_EQ(take.value, 0u);  // an empty snapshot: generation 0
  EXPECT_EQ(list.value, 0u);  // the empty list
  for (const Answer& a : {text, number, write, take, list}) {
    EXPECT_EQ(a.error, kErrorNotEnoughMemory);
  }
  EXPECT_EQ(Read(write_path, section, "k"), "v");
}

TEST(ProfileFileTest, NoHalfWrittenFileIsVisible) {
  vxsafe::test::TempDir dir;
  std::string content = "[s]\nk=0\n";
  for (int i = 0; i < 400; ++i)
    content += "filler" + std::to_string(i) + "=" + std::string(40, 'x') + "\n";
  content += "last=end\n";
  dir.Write("big.ini", content);
  const std::string path = (dir.path() / "big.ini").string();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const ProfileSnapshot snapshot = ProfileSnapshot::Take(path.c_str());
        const std::string k = Read(snapshot, "s", "k");
        if (Read(snapshot, "s", "last") != "end" ||
            (k != "short" && k != std::string(200, 'L') && k != "0")) {
          bad.fetch_add(1);
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(WritePrivateProfileString("s", "k", i % 2 ? "short" : std::string(200, 'L').c_str(),
                                          path.c_str()));
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

// The cache never hides a change: two contents of one size rewritten in place within the same
// timestamp tick, and through the write function (a new file renamed into place).
TEST(ProfileCacheTest, EveryReadSeesTheContentJustWritten) {
  vxsafe::test::TempDir dir;
  const std::string path = (dir.path() / "loop.ini").string();
  const std::string a = "[s]\nk=aaaa\n";
  const std::string b = "[s]\nk=bbbb\n";
  for (int i = 0; i < 400; ++i) {
    const bool even = i % 2 == 0;
    RewriteInPlace(path, even ? a : b);
    ASSERT_EQ(Read(path, "s", "k"), even ? "aaaa" : "bbbb") << "in place, write " << i;
    ASSERT_EQ(Read(ProfileSnapshot::Take(path.c_str()), "s", "k"), even ? "aaaa" : "bbbb");
  }
  for (int i = 0; i < 200; ++i) {
    const char* value = i % 2 == 0 ? "cccc" : "dddd";
    ASSERT_TRUE(WritePrivateProfileString("s", "k", value, path.c_str()));
    ASSERT_EQ(Read(path, "s", "k"), value) << "renamed, write " << i;
  }
}

TEST(ProfileCacheTest, DeleteRenameAndTruncateShowAtOnce) {
  vxsafe::test::TempDir dir;
  const std::string path = (dir.path() / "f.ini").string();
  dir.Write("f.ini", "[s]\nk=first\n");
  EXPECT_EQ(Read(path, "s", "k"), "first");
  fs::remove(path);
  EXPECT_EQ(Read(path, "s", "k"), "(default)");
  dir.Write("f.ini", "[s]\nk=renamed\n");
  EXPECT_EQ(Read(path, "s", "k"), "renamed");
  dir.Write("f.ini", "[s]\nk=again!!\n");
  EXPECT_EQ(Read(path, "s", "k"), "again!!");
  ASSERT_EQ(truncate(path.c_str(), 8), 0);  // "[s]\nk=ag"
  EXPECT_EQ(Read(path, "s", "k"), "ag");
  ASSERT_EQ(truncate(path.c_str(), 0), 0);
  EXPECT_EQ(Read(path, "s", "k"), "(default)");
}

// On a file system whose timestamps tick once a second, in-place rewrites of one size within
// that second leave identity, size and times equal: only the content tells them apart.
TEST(ProfileCacheTest, EqualMetadataWithinATickStillShowsTheChange) {
  const vxsafe::test::WholeSecondStampsScope whole_seconds;
  vxsafe::test::TempDir dir;
  const std::string path = (dir.path() / "tick.ini").string();
  for (int i = 0; i < 200; ++i) {
    const char* value = i % 2 == 0 ? "aaaa" : "bbbb";
    RewriteInPlace(path, std::string("[s]\nk=") + value + "\n");
    ASSERT_EQ(Read(path, "s", "k"), value) << "write " << i;
    ASSERT_EQ(Read(ProfileSnapshot::Take(path.c_str()), "s", "k"), value) << "write " << i;
  }
}

// Files set back to an old timestamp (as a copy that keeps times does) are still seen.
TEST(ProfileCacheTest, OldTimestampsDoNotHideAChange) {
  vxsafe::test::TempDir dir;
  const std::string path = (dir.path() / "old.ini").string();
  const timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const char* value : {"one1", "two2", "one1"}) {
    RewriteInPlace(path, std::string("[s]\nk=") + value + "\n");
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
    EXPECT_EQ(Read(path, "s", "k"), value);
  }
}

TEST(ProfileSnapshotTest, OneContentPerSnapshotAndGenerations) {
  vxsafe::test::TempDir dir;
  const std::string path = (dir.path() / "g.ini").string();
  dir.Write("g.ini", "[s]\nk=1\n");
  const ProfileSnapshot first = ProfileSnapshot::Take(path.c_str());
  EXPECT_EQ(ProfileSnapshot::Take(path.c_str()).Generation(), first.Generation());
  dir.Write("g.ini", "[s]\nk=1\n");  // the same content in a new file
  EXPECT_EQ(ProfileSnapshot::Take(path.c_str()).Generation(), first.Generation());

  dir.Write("g.ini", "[s]\nk=2\n");
  const ProfileSnapshot second = ProfileSnapshot::Take(path.c_str());
  EXPECT_NE(second.Generation(), first.Generation());
  EXPECT_EQ(first.GetInt("s", "k", 0), 1u);  // a snapshot keeps its content
  EXPECT_EQ(second.GetInt("s", "k", 0), 2u);
  dir.Write("g.ini", "[s]\nk=1\n");
  EXPECT_NE(ProfileSnapshot::Take(path.c_str()).Generation(), second.Generation());

  // Generations are unique across paths too; an empty snapshot has none.
  dir.Write("h.ini", "[s]\nk=2\n");
  EXPECT_NE(ProfileSnapshot::Take((dir.path() / "h.ini").c_str()).Generation(),
            second.Generation());
  const ProfileSnapshot empty;
  EXPECT_EQ(empty.Generation(), 0u);
  EXPECT_EQ(Read(empty, "s", "k"), "(default)");
  EXPECT_EQ(empty.GetInt("s", "k", 7), 7u);
}

// Many threads reading one file while it changes; each sees one of the contents written (run
// under TSan for the races).
TEST(ProfileCacheTest, ConcurrentReadersWhileTheFileChanges) {
  vxsafe::test::TempDir dir;
  const std::string path = (dir.path() / "c.ini").string();
  dir.Write("c.ini", "[s]\nk=0\n");
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; !done.load() || i < 100; ++i) {
        const uint32_t v = GetPrivateProfileInt("s", "k", -1, path.c_str());
        if (v > 100 && v != UINT32_MAX) bad.fetch_add(1);  // empty: between truncate and write
      }
    });
  }
  for (int i = 1; i <= 100; ++i) {
    if (i % 2) {
      dir.Write("c.ini", "[s]\nk=" + std::to_string(i) + "\n");
    } else {
      RewriteInPlace(path, "[s]\nk=" + std::to_string(i) + "\n");
    }
    EXPECT_EQ(GetPrivateProfileInt("s", "k", -1, path.c_str()), static_cast<uint32_t>(i));
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace vxsafe::platform
