// The POSIX layer's lock, Sleep, last error and module file names.

#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_library.h"
#include "platform/platform.h"

namespace vxsafe::platform {
namespace {

namespace fs = std::filesystem;

std::string ModuleFileName(ModuleHandle module, uint32_t size = 4096) {
  // The buffer is one byte longer than the size passed on, and that last byte keeps its '#' unless
  // the call writes beyond its limit.
  std::vector<char> buffer(size + 1, '#');
  const uint32_t n = GetModuleFileName(module, buffer.data(), size);
  // For size 0 the first byte is already the guard, so there is no NUL to look for.
  if (size > 0) {
    EXPECT_EQ(buffer[n], '\0');
  }
  EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
  return std::string(buffer.data(), n);
}

TEST(ModuleFileNameTest, AddressesInLoadedFiles) {
  // An address in libvxplatform itself.
  const std::string lib = ModuleFileName(reinterpret_cast<ModuleHandle>(&vxsafe::platform::Sleep));
  EXPECT_EQ(fs::path(lib).filename(), "libvxplatform.so");
  EXPECT_TRUE(fs::path(lib).is_absolute()) << lib;
  EXPECT_TRUE(fs::exists(lib)) << lib;

  // The program: the loader knows it by argv[0], which may be relative.
  static const int in_program = 0;
  // Both sides go through canonical because /proc/self/exe is itself a link and the reported path
  // may contain one; comparing the raw strings could fail for the same file.
  EXPECT_EQ(fs::canonical(ModuleFileName(const_cast<int*>(&in_program))),
            fs::canonical("/proc/self/exe"));

  // Cut to the buffer, with the error that says so.
  EXPECT_EQ(ModuleFileName(reinterpret_cast<ModuleHandle>(&vxsafe::platform::Sleep), 5),
            lib.substr(0, 4));
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
}

// A library loaded by a relative name still gives an absolute path, also after the working
// directory changed.
TEST(ModuleFileNameTest, RelativeLoadGivesAbsolutePath) {
  const std::string lib = ModuleFileName(reinterpret_cast<ModuleHandle>(&vxsafe::platform::Sleep));
  vxsafe::test::TempDir dir;
  fs::copy_file(lib, dir.path() / "copy.so");
  const fs::path old = fs::current_path();
  fs::current_path(dir.path());
  void* handle = dlopen("./copy.so", RTLD_NOW | RTLD_LOCAL);
  // Going back before the query makes "./copy.so" useless as a relative name, so a correct answer
  // has to come from the mapping and not from the working directory.
  fs::current_path(old);
  ASSERT_NE(handle, nullptr) << dlerror();
  // The mangled name of vxsafe::platform::Sleep(unsigned int). Asking through the handle yields
  // the address inside the copy, not the one in the library already loaded.
  void* in_copy = dlsym(handle, "_ZN6vxsafe8platform5SleepEj");
  ASSERT_NE(in_copy, nullptr);
  EXPECT_EQ(ModuleFileName(in_copy), (dir.path() / "copy.so").string());
  dlclose(handle);
}

TEST(ModuleFileNameTest, Failures) {
  int on_stack = 0;
  struct Case {
    const char* name;
    ModuleHandle module;
    uint32_t error;
  };
  const std::vector<Case> cases = {
      {"null", nullptr, kErrorInvalidParameter},
      {"bogus address", reinterpret_cast<ModuleHandle>(0x10), kErrorModNotFound},
      {"stack address", &on_stack, kErrorModNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ModuleFileName(c.module), "");
    EXPECT_EQ(GetLastError(), c.error);
  }
  // Called directly, since the helper cannot pass a null buffer. The size of 10 shows that the
  // buffer check alone rejects the call.
  EXPECT_EQ(
      GetModuleFileName(reinterpret_cast<ModuleHandle>(&vxsafe::platform::Sleep), nullptr, 10), 0u);
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
  EXPECT_EQ(ModuleFileName(reinterpret_cast<ModuleHandle>(&vxsafe::platform::Sleep), 0), "");
  EXPECT_EQ(GetLastError(), kErrorInsufficientBuffer);
}

// The outer thread sets an error first, the inner one must still start at success and then set a
// different one, and the outer value must survive that.
TEST(PlatformTest, LastErrorIsPerThread) {
  char buffer[8];
  EXPECT_EQ(GetModuleFileName(nullptr, buffer, sizeof buffer), 0u);
  std::thread([] {
    EXPECT_EQ(GetLastError(), kErrorSuccess);
    char b[8];
    EXPECT_EQ(GetModuleFileName(reinterpret_cast<ModuleHandle>(0x10), b, sizeof b), 0u);
    EXPECT_EQ(GetLastError(), kErrorModNotFound);
  }).join();
  EXPECT_EQ(GetLastError(), kErrorInvalidParameter);
}

TEST(PlatformTest, CriticalSectionExcludes) {
  CriticalSection cs;
  long counter = 0;  // unguarded but for the lock (TSan checks it)
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        cs.Enter();
        ++counter;
        cs.Leave();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads times 20000 rounds; an increment lost to a race would leave the sum lower.
  EXPECT_EQ(counter, 80000);
}

TEST(PlatformTest, SleepAndSeparator) {
  const auto start = std::chrono::steady_clock::now();
  Sleep(30);
  // Only the lower bound is checked, as a scheduler may wake the thread later than asked.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(PathSeparator(), '/');
}

}  // namespace
}  // namespace vxsafe::platform
