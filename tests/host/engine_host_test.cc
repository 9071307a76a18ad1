// The engine's lifecycle through the exports of the loaded library: initialisation and its
// callback record, contexts, the exit wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VxsafeFlt.h"
#include "host_library.h"

namespace {

using vxsafe::test::Notification;
using Notes = std::vector<Notification>;
using Clock = std::chrono::steady_clock;

const Notification kBadHandle{0, 1024, -3};
const std::string kGet = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";

class EngineHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = vxsafe::test::HostLibrary::Load();
    ASSERT_NE(lib_, nullptr);
    vxsafe::test::TakeNotifications();
  }
  int32_t ScanCode(VxpeContextHandle context) {
    int32_t rc = 1;
    lib_->ScanText(context, kGet, nullptr, &rc);
    return rc;
  }
  std::unique_ptr<vxsafe::test::HostLibrary> lib_;
};

TEST_F(EngineHostTest, NothingIsNotifiedBeforeInitRegistersARecord) {
  lib_->FreeContext(nullptr);
  VxpeScanOutput out{};
  EXPECT_EQ(lib_->Scan(nullptr, nullptr, &out), -3);
  EXPECT_EQ(lib_->Init(nullptr), -3);
  lib_->FreeContext(nullptr);
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{});

  ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
  lib_->FreeContext(nullptr);
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{kBadHandle});
}

TEST_F(EngineHostTest, NullArgumentsAndTheIdleExports) {
  ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
  EXPECT_EQ(lib_->Init(nullptr), -3);  // keeps the earlier record
  EXPECT_EQ(lib_->CreateContext(nullptr), nullptr);
  int anything = 5;
  EXPECT_EQ(lib_->Action(nullptr), 0);
  EXPECT_EQ(lib_->Action(&anything), 0);
  EXPECT_EQ(lib_->Exit(), 0);  // no context: at once
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{});
  lib_->FreeContext(nullptr);
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{kBadHandle});
}

TEST_F(EngineHostTest, ContextsAreIndependentAndASecondFreeOnlyNotifies) {
  ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
  const VxpeContextParams plain{9, 0}, refreshed{9, 1};
  VxpeContextHandle a = lib_->CreateContext(&plain);
  VxpeContextHandle b = lib_->CreateContext(&refreshed);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(ScanCode(a), 0);
  EXPECT_EQ(ScanCode(b), 0);

  lib_->FreeContext(a);
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{});
  lib_->FreeContext(a);
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{kBadHandle});
  EXPECT_EQ(ScanCode(a), -3);
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{kBadHandle});

  EXPECT_EQ(ScanCode(b), 0);
  lib_->FreeContext(b);
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{});
  EXPECT_EQ(lib_->Exit(), 0);
}

TEST_F(EngineHostTest, ASecondInitRedirectsTheNotifications) {
  ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
  lib_->FreeContext(nullptr);
  ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks2()), 0);
  lib_->FreeContext(nullptr);
  // The second record's function adds 1 000 000 to the event code.
  EXPECT_EQ(vxsafe::test::TakeNotifications(), (Notes{kBadHandle, {0, 1001024, -3}}));
}

TEST_F(EngineHostTest, ExitReturnsSoonAfterAnotherThreadFreesTheLastContext) {
  ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
  const VxpeContextParams params{1, 0};
  VxpeContextHandle first = lib_->CreateContext(&params);
  VxpeContextHandle last = lib_->CreateContext(&params);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(last, nullptr);
  std::atomic<Clock::rep> last_free{0};
  std::thread host([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    lib_->FreeContext(first);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    last_free = Clock::now().time_since_epoch().count();
    lib_->FreeContext(last);
  });
  EXPECT_EQ(lib_->Exit(), 0);
  const Clock::time_point returned = Clock::now();
  host.join();
  const Clock::time_point freed{Clock::duration(last_free.load())};
  ASSERT_NE(last_free.load(), 0) << "Exit returned while a context was live";
  EXPECT_GE(returned, freed);
  // One polling period of 50 ms, with room for a loaded two-core machine running the suite
  // under valgrind or a sanitizer; a missing poll or a much longer period still shows.
  EXPECT_LT(returned - freed, std::chrono::milliseconds(50 + 450));
  EXPECT_EQ(vxsafe::test::TakeNotifications(), Notes{});
}

}  // namespace
