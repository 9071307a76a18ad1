// What a host cannot provoke through the exports: the engine's out-of-memory paths
// (allocations fail on demand here, see tests/support/alloc_faults.h) and an absent trace text.
#include "engine/safe_search_filter_engine.h"

#include <gtest/gtest.h>

#include <barrier>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "alloc_faults.h"
#include "common/srclib/VxComn_String.h"
#include "convert/safe_search_url_converter.h"
#include "engine/library_module.h"
#include "host_library.h"
#include "test_module_handle.h"

#if defined(_WIN32)
#include <windows.h>

#include <cstdio>
#endif
#include "trace/trace.h"

#if !defined(_WIN32)
#include "test_trace_recorder.h"
#endif

using vxsafe::convert::SiteEntryBuildsForTesting;
using vxsafe::engine::Engine;

namespace {

struct Note {
  int32_t context_id, event_code, result_code;
  bool operator==(const Note&) const = default;
};
std::vector<Note> g_notes;
void Record(int32_t id, int32_t event, int32_t code) { g_notes.push_back({id, event, code}); }
const VxpeHostCallbacks kCallbacks{&Record};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Engine().Init(&kCallbacks), 0);
    g_notes.clear();
    g_notes.reserve(8);  // recording a notification must not allocate while allocations fail
  }
};

TEST_F(EngineTest, NoMemoryForAContextGivesNullAndRegistersNothing) {
  const VxpeContextParams params{5, 1};
  CSafeSearchFilterContext* context;
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kNothrow);
    context = Engine().CreateContext(&params);
  }
  EXPECT_EQ(context, nullptr);
  {
    // The registry's own node can't be had either: the new context is dropped again.
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kThrowing);
    context = Engine().CreateContext(&params);
  }
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(Engine().Exit(), 0);  // returns at once: nothing was registered
  EXPECT_TRUE(g_notes.empty());
}

TEST_F(EngineTest, NoMemoryForTheResultIsNotifiedWithTheContextId) {
  const VxpeContextParams params{77, 0};
  CSafeSearchFilterContext* context = Engine().CreateContext(&params);
  ASSERT_NE(context, nullptr);
  const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  VxpeScanInput input{};
  input.Data = request.data();
  input.Length = static_cast<uint32_t>(request.size());
  VxpeScanOutput output{1, nullptr};
  int32_t rc;
  {
    vxsafe::test::AllocFaultScope fault(vxsafe::test::AllocFault::kAll);
    rc = Engine().Scan(context, &input, &output);
  }
  EXPECT_EQ(rc, -7);
  EXPECT_EQ(g_notes, (std::vector<Note>{{77, 1024, -7}}));
  EXPECT_EQ(output.Size, 1u);
  EXPECT_EQ(output.Result, nullptr);
  EXPECT_EQ(Engine().FreeContext(context), 0);
}

// Scans test membership without the registry lock, in a table of bounded size; contexts past
// its size are looked up under the lock. Both kinds must stay exact as contexts come and go.
TEST_F(EngineTest, MembershipStaysExactPastTheLockFreeTable) {
  constexpr int kContexts = 5000;  // more than the lock-free table holds
  std::vector<CSafeSearchFilterContext*> contexts;
  for (int i = 0; i < kContexts; ++i) {
    const VxpeContextParams params{1000 + i, 0};
    contexts.push_back(Engine().CreateContext(&params));
    ASSERT_NE(contexts.back(), nullptr);
  }
  auto check = [&](const char* when, auto live) {
    for (int i = 0; i < kContexts; ++i) {
      int32_t id = -1;
      const bool registered = Engine().IsRegistered(contexts[i], &id);
      ASSERT_EQ(registered, live(i)) << when << ", context " << i;
      if (registered) {
        ASSERT_EQ(id, 1000 + i) << when << ", context " << i;
      }
    }
  };
  check("all live", [](int) { return true; });
  for (int i = 0; i < kContexts; i += 2) ASSERT_EQ(Engine().FreeContext(contexts[i]), 0);
  check("every other freed", [](int i) { return i % 2 == 1; });
  // Freed slots are taken again by new contexts.
  for (int i = 0; i < kContexts; i += 2) {
    const VxpeContextParams params{1000 + i, 0};
    contexts[i] = Engine().CreateContext(&params);
    ASSERT_NE(contexts[i], nullptr);
  }
  check("created again", [](int) { return true; });
  for (CSafeSearchFilterContext* c : contexts) ASSERT_EQ(Engine().FreeContext(c), 0);
  EXPECT_EQ(Engine().Exit(), 0);
  EXPECT_TRUE(g_notes.empty());
}

// The first scans after the rule file appears or changes, started at once on many threads:
// the content gets one generation and one build of site entries, and every scan sees it.
TEST_F(EngineTest, ScansThatStartAtOnceShareOneBuildOfTheSiteEntries) {
  // Without a library module the rule file is SsRule.ini in the working directory on POSIX;
  // Windows looks for a bare file name elsewhere, so there the test program is the module.
  vxsafe::test::TempDir dir;
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
#if defined(_WIN32)
  char self[MAX_PATH];
  const DWORD self_size = ::GetModuleFileNameA(nullptr, self, sizeof self);
  ASSERT_GT(self_size, 0u);
  const std::filesystem::path rule_file =
      std::filesystem::path(std::string(self, self_size)).parent_path() / "SsRule.ini";
  vxsafe::engine::SetLibraryModule(::GetModuleHandleA(nullptr));
  auto write_rules = [&](const std::string& content) {
    const std::filesystem::path temp = rule_file.string() + ".new";
    std::FILE* f = std::fopen(temp.string().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    std::filesystem::rename(temp, rule_file);
  };
#else
  auto write_rules = [&](const std::string& content) { dir.Write("SsRule.ini", content); };
#endif
  const VxpeContextParams params{9, 0};
  CSafeSearchFilterContext* context = Engine().CreateContext(&params);
  ASSERT_NE(context, nullptr);
  const std::string request = "GET /search?q=x HTTP/1.1\r\nHost: www.storm.test\r\n\r\n";
  constexpr int kThreads = 8;
  for (int round = 0; round < 12; ++round) {
    const std::string value = "v" + std::to_string(100 + round);
    write_rules(
        "[Configurations]\nCount=1\n[Configuration0]\nid=s\n[Rule_s]\nHost=www.storm.test\n"
        "Paths=/search*\nName=safe\nValue=" +
        value + "\n");
    const std::string expected =
        "GET /search?safe=" + value + "&q=x HTTP/1.1\r\nHost: www.storm.test\r\n\r\n";
    const uint64_t builds = SiteEntryBuildsForTesting();
    std::barrier start(kThreads);
    std::vector<std::string> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < 20; ++i) {
          VxpeScanInput input{};
          input.Data = request.data();
          input.Length = static_cast<uint32_t>(request.size());
          VxpeScanOutput output{sizeof(VxpeScanOutput), nullptr};
          if (Engine().Scan(context, &input, &output) != 0 || output.Result == nullptr) return;
          const std::string& text = output.Result->Request;
          if (i == 0 || text != expected) seen[t] = text;
          EXPECT_EQ(Engine().FreeOutput(context, &output), 0);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], expected) << "round " << round;
    EXPECT_EQ(SiteEntryBuildsForTesting() - builds, 1u) << "round " << round;
  }
  EXPECT_EQ(Engine().FreeContext(context), 0);
  std::filesystem::current_path(cwd);
#if defined(_WIN32)
  vxsafe::engine::SetLibraryModule(nullptr);
  std::filesystem::remove(rule_file);
#endif
}

#if !defined(_WIN32)
// A text argument that is absent can't come from a scan (every text there is a string); the
// provider of this process shows what a logger receives for one.
TEST(EngineTraceTest, AnAbsentTextGoesOutAsNullAndAnEmptyOneAsItsNul) {
  std::vector<vxsafe::test::TraceRecord> records;
  {
    vxsafe::test::LinkedTraceRecorder recorder(vxsafe::trace::kLevelVerbose,
                                               vxsafe::trace::kFlagEngine);
    vxsafe::trace::TraceWrite(vxsafe::trace::kEngineTrace, 16,
                              vxsafe::trace::Text(static_cast<const char*>(nullptr)),
                              vxsafe::trace::Text(""));
    records = recorder.Take();
  }
  std::vector<std::string> args;
  for (const vxsafe::test::TraceRecord& r : records)
    args.insert(args.end(), r.args.begin(), r.args.end());
  using namespace std::string_literals;
  EXPECT_EQ(args, (std::vector<std::string>{"NULL\0"s, "\0"s}));
}
#endif

// The rule file is the one beside the library's file: its directory, one separator, the name.
TEST(LibraryModuleTest, RuleFileLiesBesideTheLibrary) {
  vxsafe::engine::SetLibraryModule(
      vxsafe::test::ModuleHandleOf(reinterpret_cast<const void*>(&vxsafe::platform::GetLastError)));
  const std::string path = vxsafe::engine::RuleFilePath();
  vxsafe::engine::SetLibraryModule(nullptr);
  const std::string dir = VxCommon::GetModuleDirectory(
      vxsafe::test::ModuleHandleOf(reinterpret_cast<const void*>(&vxsafe::platform::GetLastError)));
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(path, dir + "SsRule.ini");
  EXPECT_EQ(std::filesystem::path(path).filename(), "SsRule.ini");
}

}  // namespace
