// The Win32 layer under the real functions (Wine in CI): what it adds to them, the snapshot
// above all, whose reads must see every change although the platform caches files.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "host_library.h"
#include "platform/platform.h"
#include "platform/profile_snapshot.h"

namespace vxsafe::platform {
namespace {

// Rewrites the file in place (same file, same size: the platform's cache may not notice).
void RewriteInPlace(const std::string& path, const std::string& content) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
}

std::string Read(const ProfileSnapshot& snapshot, const char* key) {
  char buffer[64];
  return std::string(buffer, snapshot.GetString("s", key, "(default)", buffer, sizeof buffer));
}

TEST(Win32SnapshotTest, EveryTakeSeesTheContentJustWritten) {
  vxsafe::test::TempDir dir;
  const std::string path = (dir.path() / "loop.ini").string();
  uint64_t last_generation = 0;
  for (int i = 0; i < 100; ++i) {
    const char* value = i % 2 == 0 ? "aaaa" : "bbbb";
    RewriteInPlace(path, std::string("[s]\r\nk=") + value + "\r\n");
    const ProfileSnapshot snapshot = ProfileSnapshot::Take(path.c_str());
    ASSERT_EQ(Read(snapshot, "k"), value) << "write " << i;
    ASSERT_NE(snapshot.Generation(), last_generation) << "write " << i;
    last_generation = snapshot.Generation();
    EXPECT_EQ(ProfileSnapshot::Take(path.c_str()).Generation(), last_generation);
  }
  std::filesystem::remove(path);
  const ProfileSnapshot gone = ProfileSnapshot::Take(path.c_str());
  EXPECT_EQ(Read(gone, "k"), "(default)");
  EXPECT_NE(gone.Generation(), last_generation);
  EXPECT_EQ(gone.GetInt("s", "k", 5), 5u);
  const ProfileSnapshot empty;
  EXPECT_EQ(empty.Generation(), 0u);
  EXPECT_EQ(Read(empty, "k"), "(default)");
}

// Once a copy is trusted, a scan asks only the file's attributes by name: a rewrite of the same
// size with its write time set back, and a file of the same size and write time renamed into
// place, must still show (in the change time).
TEST(Win32SnapshotTest, TrustedCopiesStillSeeChangesThatKeepSizeAndWriteTime) {
  vxsafe::test::TempDir dir;
  const std::string path = (dir.path() / "trusted.ini").string();
  RewriteInPlace(path, "[s]\r\nk=aaaa\r\n");
  const auto stamp = std::filesystem::last_write_time(path);
  auto let_age = [&] {
    ::Sleep(2200);  // past the trust window
    EXPECT_EQ(Read(ProfileSnapshot::Take(path.c_str()), "k"), "aaaa");
    EXPECT_EQ(Read(ProfileSnapshot::Take(path.c_str()), "k"), "aaaa");
  };
  let_age();
  RewriteInPlace(path, "[s]\r\nk=bbbb\r\n");
  std::filesystem::last_write_time(path, stamp);
  EXPECT_EQ(Read(ProfileSnapshot::Take(path.c_str()), "k"), "bbbb");
  RewriteInPlace(path, "[s]\r\nk=aaaa\r\n");
  std::filesystem::last_write_time(path, stamp);
  let_age();
  const std::string next = (dir.path() / "next.ini").string();
  RewriteInPlace(next, "[s]\r\nk=cccc\r\n");
  std::filesystem::last_write_time(next, stamp);
  std::filesystem::rename(next, path);
  EXPECT_EQ(Read(ProfileSnapshot::Take(path.c_str()), "k"), "cccc");
}

TEST(Win32PlatformTest, WhatTheLayerAddsToTheRealFunctions) {
  vxsafe::test::TempDir dir;
  const std::string path = (dir.path() / "w.ini").string();
  EXPECT_TRUE(WritePrivateProfileString("s", "k", "v", path.c_str()));
  EXPECT_TRUE(WritePrivateProfileString(nullptr, nullptr, nullptr, path.c_str()));  // flush
  char buffer[8];
  EXPECT_EQ(GetPrivateProfileString("s", "k", "d", buffer, sizeof buffer, path.c_str()), 1u);
  EXPECT_EQ(GetPrivateProfileInt("s", "missing", -3, path.c_str()), static_cast<uint32_t>(-3));

  // The module file name is cut to size - 1 bytes and says so; a null handle is refused.
  HMODULE self = ::GetModuleHandleA(nullptr);
  char name[MAX_PATH];
  const uint32_t full = GetModuleFileName(self, name, sizeof name);
  ASSERT_GT(full, 4u);
  EXPECT_EQ(GetModuleFileName(self, buffer, 5), 4u);
  EXPECT_EQ(std::string(buffer), std::string(name, 4));
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
  EXPECT_EQ(GetModuleFileName(nullptr, name, sizeof name), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(PathSeparator(), '\\');
}

}  // namespace
}  // namespace vxsafe::platform
