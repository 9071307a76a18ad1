// Scans through the exports of the loaded library: argument checks, the result record, real
// conversions with a rule file beside the library, and many threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VxsafeFlt.h"
#include "host_library.h"

#if !defined(_WIN32)
#include "platform/trace_controller.h"
#include "test_trace_recorder.h"
#endif

namespace {

using vxsafe::test::Notification;
using Notes = std::vector<Notification>;

const Notification kBadArgument{0, 1024, -3};

// One site whose searches get "safe=on", and the video site whose cookie gets "f2=8".
const char kRules[] =
    "[Configurations]\r\nCount=2\r\n"
    "[Configuration0]\r\nid=search\r\nenable=1\r\ntype=active\r\nHttpType=0\r\nApplyType=0\r\n"
    "[Rule_search]\r\nHost=www.h.com\r\nPaths=/search*\r\nName=safe\r\nValue=on\r\n"
    "[Configuration1]\r\nid=video\r\nenable=1\r\ntype=active\r\nHttpType=1\r\nApplyType=0\r\n"
    "[Rule_video]\r\nHost=www.youtube.com\r\nPaths=\r\nName=f2\r\nValue=8\r\n";

class ScanHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = vxsafe::test::HostLibrary::Load(kRules);
    ASSERT_NE(lib_, nullptr);
    ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
    const VxpeContextParams params{42, 0};
    context_ = lib_->CreateContext(&params);
    ASSERT_NE(context_, nullptr);
    vxsafe::test::TakeNotifications();
  }
  void TearDown() override {
    if (lib_ != nullptr && context_ != nullptr) lib_->FreeContext(context_);
  }
  std::unique_ptr<vxsafe::test::HostLibrary> lib_;
  VxpeContextHandle context_ = nullptr;
};

TEST_F(ScanHostTest, BadArgumentsAreRefusedAndNotifiedAndLeaveTheOutput) {
  const VxpeContextParams params{7, 0};
  VxpeContextHandle freed = lib_->CreateContext(&params);
  lib_->FreeContext(freed);
  const std::string request = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  enum Context { kNull, kFreed, kLive };
  struct Row {
    const char* name;
    Context context;
    bool input;
    bool output;
    bool null_data;
    uint32_t length;
    int32_t rc;
  } rows[] = {
      {"null context", kNull, true, true, false, 26, -3},
      {"freed context", kFreed, true, true, false, 26, -3},
      {"null input", kLive, false, true, false, 26, -3},
      {"null output", kLive, true, false, false, 26, -3},
      {"null data with a length", kLive, true, true, true, 5, -3},
      {"null data, length 0", kLive, true, true, true, 0, 0},
  };
  VxpeScanResult* const sentinel = reinterpret_cast<VxpeScanResult*>(uintptr_t{0x1234});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VxpeContextHandle context = r.context == kNull    ? nullptr
                                : r.context == kFreed ? freed
                                                      : context_;
    VxpeScanInput in{};
    in.Data = r.null_data ? nullptr : request.data();
    in.Length = r.length;
    VxpeScanOutput out{7, sentinel};
    EXPECT_EQ(lib_->Scan(context, r.input ? &in : nullptr, r.output ? &out : nullptr), r.rc);
    if (r.rc != 0) {
      EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{kBadArgument});
      EXPECT_EQ(out.Size, 7u);
      EXPECT_EQ(out.Result, sentinel);
    } else {
      EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{});
      ASSERT_EQ(out.Size, 40u);
      ASSERT_NE(out.Result, sentinel);
      EXPECT_EQ(out.Result->Changed, 0);
      EXPECT_EQ(lib_->FreeOutput(context, &out), 0);
    }
  }
}

TEST_F(ScanHostTest, FreeOutputRefusesDamagedRecordsAndIgnoresTheContext) {
  const std::string post = "POST /search?q=x HTTP/1.1\r\nHost: www.h.com\r\n\r\n";
  VxpeScanInput in{};
  in.Data = post.data();
  in.Length = static_cast<uint32_t>(post.size());
  VxpeScanOutput out{};
  ASSERT_EQ(lib_->Scan(context_, &in, &out), 0);
  ASSERT_EQ(out.Size, 40u);
  ASSERT_NE(out.Result, nullptr);
  EXPECT_EQ(out.Result->Changed, 0);
  EXPECT_EQ(out.Result->Request, "");

  VxpeScanResult* const result = out.Result;
  struct Row {
    const char* name;
    bool null_record;
    uint64_t size;
    VxpeScanResult* result;
  } rows[] = {
      {"null record", true, 40, result},
      {"size 16", false, 16, result},
      {"size 0", false, 0, result},
      {"no result", false, 40, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VxpeScanOutput damaged{r.size, r.result};
    EXPECT_EQ(lib_->FreeOutput(context_, r.null_record ? nullptr : &damaged), -3);
  }
  // Nothing was freed; a null context frees as well as the scanning one, and only once.
  EXPECT_EQ(lib_->FreeOutput(nullptr, &out), 0);
  EXPECT_EQ(out.Result, nullptr);
  EXPECT_EQ(lib_->FreeOutput(context_, &out), -3);

  // A context freed since the scan makes no difference either.
  const VxpeContextParams params{8, 0};
  VxpeContextHandle other = lib_->CreateContext(&params);
  ASSERT_EQ(lib_->Scan(other, &in, &out), 0);
  lib_->FreeContext(other);
  EXPECT_EQ(lib_->FreeOutput(other, &out), 0);
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{});
}

TEST_F(ScanHostTest, ConversionsReplaceOnlyTheirBytes) {
  struct Row {
    const char* name;
    std::string request;
    std::string expected;  // empty: unchanged
  } rows[] = {
      {"query parameter in the target only",
       "GET /search?q=x HTTP/1.1\r\nHost: www.h.com\r\nX-Copy: /search?q=x\r\nCookie: c=1\r\n"
       "\r\nbody /search?q=x",
       "GET /search?safe=on&q=x HTTP/1.1\r\nHost: www.h.com\r\nX-Copy: /search?q=x\r\n"
       "Cookie: c=1\r\n\r\nbody /search?q=x"},
      {"absolute target", "GET http://www.h.com/search?q=x HTTP/1.1\r\nHost: www.h.com\r\n\r\n",
       "GET http://www.h.com/search?safe=on&q=x HTTP/1.1\r\nHost: www.h.com\r\n\r\n"},
      {"host with the default port", "GET /search?q=x HTTP/1.1\r\nHost: www.h.com:80\r\n\r\n",
       "GET http://www.h.com/search?safe=on&q=x HTTP/1.1\r\nHost: www.h.com:80\r\n\r\n"},
      {"no rule for the path", "GET /maps?q=x HTTP/1.1\r\nHost: www.h.com\r\n\r\n", ""},
      {"not a GET", "POST /search?q=x HTTP/1.1\r\nHost: www.h.com\r\n\r\n", ""},
      {"cookie value only",
       "GET /watch?v=a=1 HTTP/1.1\r\nHost: www.youtube.com\r\nCookie: a=1\r\nX: a=1\r\n\r\n",
       "GET /watch?v=a=1 HTTP/1.1\r\nHost: www.youtube.com\r\nCookie: a=1; PREF=f2=8\r\n"
       "X: a=1\r\n\r\n"},
      {"cookie line added", "GET / HTTP/1.1\r\nHost: www.youtube.com\r\nAccept: */*\r\n\r\n",
       "GET / HTTP/1.1\r\nHost: www.youtube.com\r\nAccept: */*\r\nCookie: PREF=f2=8\r\n\r\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    bool changed = false;
    int32_t rc = 1;
    EXPECT_EQ(lib_->ScanText(context_, r.request, &changed, &rc), r.expected);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(changed, !r.expected.empty());
  }
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{});
}

TEST_F(ScanHostTest, EveryScanReadsTheRuleFileBesideTheLibrary) {
  const std::string request = "GET /search?q=x HTTP/1.1\r\nHost: www.h.com\r\n\r\n";
  std::string rules = kRules;
  rules.replace(rules.find("Value=on"), 8, "Value=strict");
  lib_->WriteRules(rules);
  EXPECT_EQ(lib_->ScanText(context_, request, nullptr),
            "GET /search?safe=strict&q=x HTTP/1.1\r\nHost: www.h.com\r\n\r\n");
  lib_->RemoveRules();
  bool changed = true;
  EXPECT_EQ(lib_->ScanText(context_, request, &changed), "");
  EXPECT_FALSE(changed);
}

TEST_F(ScanHostTest, ManyThreadsScanWhileContextsComeAndGo) {
  const std::string requests[] = {
      "GET /search?q=x HTTP/1.1\r\nHost: www.h.com\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: www.youtube.com\r\nCookie: a=1\r\n\r\n",
      "POST / HTTP/1.1\r\nHost: h\r\n\r\n",
  };
  // What one thread alone gets: every concurrent scan must get the same.
  std::string expected[3];
  for (int i = 0; i < 3; ++i) expected[i] = lib_->ScanText(context_, requests[i], nullptr);

  constexpr int kThreads = 4;
  constexpr int kRounds = 60;
  std::atomic<VxpeContextHandle> doomed{nullptr};
  std::atomic<int> refused{0}, wrong{0};
  std::atomic<bool> done{false};

  std::thread churn([&] {
    const VxpeContextParams params{5, 1};
    for (int i = 0; i < kRounds; ++i) {
      VxpeContextHandle c = lib_->CreateContext(&params);
      doomed.store(c);
      std::this_thread::yield();
      doomed.store(nullptr);
      lib_->FreeContext(c);
    }
  });
#if !defined(_WIN32)
  // Enable and disable requests race with the trace points of the scans.
  constexpr const vxsafe::platform::Guid& kControl = vxsafe::test::kEngineControlGuid;
  static std::atomic<int> traced{0};
  std::thread tracer([&] {
    auto sink = [](void*, const vxsafe::platform::Guid&, uint16_t, uint32_t,
                   const vxsafe::platform::TraceArg*,
                   size_t) { traced.fetch_add(1, std::memory_order_relaxed); };
    while (!done.load()) {
      EXPECT_EQ(vxsafe::platform::EnableTraceProvider(kControl, 5, 0x00040000, sink, nullptr), 0u);
      std::this_thread::yield();
      EXPECT_EQ(vxsafe::platform::DisableTraceProvider(kControl), 0u);
    }
  });
#endif
  std::vector<std::thread> scanners;
  for (int t = 0; t < kThreads; ++t) {
    scanners.emplace_back([&, t] {
      const VxpeContextParams params{100 + t, 0};
      VxpeContextHandle own = lib_->CreateContext(&params);
      for (int i = 0; i < kRounds; ++i) {
        const int k = (i + t) % 3;
        if (lib_->ScanText(i % 2 ? own : context_, requests[k], nullptr) != expected[k]) ++wrong;
        // The host may not do this, but a scan on a context being freed must stay harmless.
        int32_t rc = 0;
        const std::string text = lib_->ScanText(doomed.load(), requests[k], nullptr, &rc);
        if (rc == -3) {
          ++refused;
        } else if (rc != 0 || text != expected[k]) {
          ++wrong;
        }
      }
      lib_->FreeContext(own);
    });
  }
  for (std::thread& s : scanners) s.join();
  done = true;
  churn.join();
#if !defined(_WIN32)
  tracer.join();
  EXPECT_EQ(vxsafe::platform::DisableTraceProvider(kControl), 0u);
#endif
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes(refused.load(), kBadArgument));
}

}  // namespace
