// Tracing of the loaded library, seen by the POSIX layer's trace controller: which points reach
// a logger at which level and flag word, their argument bytes, and silence while disabled.
#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "VxsafeFlt.h"
#include "host_library.h"
#include "platform/trace_controller.h"
#include "test_trace_recorder.h"

namespace {

using namespace std::string_literals;

constexpr const vxsafe::platform::Guid& kControl = vxsafe::test::kEngineControlGuid;
// The engine's message sets, written out as a logger knows them, not taken from the engine.
constexpr vxsafe::platform::Guid kEntrySet = {
    0x4B46216C, 0x23EC, 0x6246, {0x54, 0x7F, 0x7A, 0x84, 0x95, 0x9A, 0x0F, 0x6B}};
constexpr vxsafe::platform::Guid kEngineSet = {
    0xEB8FB60E, 0xF89A, 0xBADE, {0xFF, 0x8E, 0xCC, 0xB7, 0x12, 0x0D, 0xD4, 0xEE}};
// The flag bit the two sets above answer to: with the other 31 bits enabled, even at level 255,
// the tests expect no point from either set.
constexpr uint32_t kEngineFlag = 0x00040000;
constexpr uint32_t kModuleDirFlag = 0x00000008;

// A recorded message in the form the expectations are written in: the set's GUID and the number
// are folded into one readable name.
struct Message {
  std::string point;  // "Entry 10", "Engine 27", or "other" for the sets of other components
  uint32_t flags;
  std::vector<std::string> args;  // each argument's bytes
};

// The points of the engine's own sets, in order.
std::vector<std::string> EnginePoints(const std::vector<Message>& messages) {
  std::vector<std::string> points;
  for (const Message& m : messages) {
    // Messages from other components' sets are left out, so their number and place can't upset the
    // exact order the tests compare.
    if (m.point != "other") points.push_back(m.point);
  }
  return points;
}

// Copies the value in the machine's own byte order, since arguments are compared as raw bytes; on
// a little-endian machine -3 gives FD FF FF FF.
std::string Int32Bytes(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
// The handle arguments are expected as 32 bits, so a 64-bit handle keeps only its lower half:
// 0x7F0012345678 becomes 0x12345678.
int32_t Low32(const void* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

// Each test starts and ends with the provider disabled and the recorder empty. The library is
// declared after the recorder and unloaded first, so a point sent during the unload still finds a
// live sink.
class TraceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EXPECT_EQ(vxsafe::platform::DisableTraceProvider(kControl), 0u);
    TakeMessages();
    // The notification list is shared by the whole test process, so leftovers from an earlier test
    // are dropped here.
    vxsafe::test::TakeNotifications();
  }
  void TearDown() override {
    // The unload comes before the disable and the final take, so that messages it sends are
    // cleared away too.
    lib_.reset();
    EXPECT_EQ(vxsafe::platform::DisableTraceProvider(kControl), 0u);
    TakeMessages();
  }
  void Load() {
    lib_ = vxsafe::test::HostLibrary::Load();
    ASSERT_NE(lib_, nullptr);
  }
  // Works before or after Load. A later call replaces the level and flags, with the same recorder
  // as sink.
  void Enable(uint8_t level, uint32_t flags) { EXPECT_EQ(trace_.Enable(level, flags), 0u); }
  // What the recorder received since the last call, each message named by its set and number.
  std::vector<Message> TakeMessages() {
    std::vector<Message> out;
    for (vxsafe::test::TraceRecord& r : trace_.Take()) {
      std::string point = r.set == kEntrySet    ? "Entry " + std::to_string(r.number)
                          : r.set == kEngineSet ? "Engine " + std::to_string(r.number)
                                                : "other";
      out.push_back({std::move(point), r.flags, std::move(r.args)});
    }
    return out;
  }
  int32_t Scan(VxpeContextHandle context, const std::string& request) {
    VxpeScanInput in{};
    in.Length = static_cast<uint32_t>(request.size());
    in.Data = request.data();
    VxpeScanOutput out{};
    int32_t rc = lib_->Scan(context, &in, &out);
    // The output is released only after a scan that returned 0. A refused request also returns 0,
    // so it takes this path and adds the points of FreeOutput to the trace.
    if (rc == 0) lib_->FreeOutput(context, &out);
    return rc;
  }
  // Every export once, a bad free, a refused and an accepted request; then the unload.
  void DriveAndUnload() {
    // The order of calls from here on is what the expected lists in LevelAndFlagsSelectThePoints
    // spell out; a call added, dropped or moved changes them.
    ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
    const VxpeContextParams params{1, 0};
    VxpeContextHandle context = lib_->CreateContext(&params);
    ASSERT_NE(context, nullptr);
    // The bad free: a null context is reported as Engine 13, already at level 2.
    lib_->FreeContext(nullptr);
    // POST is the refused request, seen as Engine 27 and then Engine 15; the GET after it is
    // accepted and seen as Engine 16 from level 4 up.
    Scan(context, "POST /p HTTP/1.1\r\nHost: h\r\n\r\n");
    Scan(context, "GET /p HTTP/1.1\r\nHost: h\r\n\r\n");
    lib_->FreeContext(context);
    lib_->Exit();
    lib_.reset();
  }

  vxsafe::test::TraceRecorder trace_;  // enabled by Enable
  std::unique_ptr<vxsafe::test::HostLibrary> lib_;
};

TEST_F(TraceHostTest, NothingIsSentWhileNoLoggerEnablesTheProvider) {
  // The call count is compared as well as the recorder's content, so the test doesn't rest on the
  // sink alone.
  const uint64_t before = vxsafe::platform::TraceMessageCallCount();
  Load();
  DriveAndUnload();
  // Enabled, then disabled again before anything ran; and a level below every point.
  Enable(5, 0xFFFFFFFF);
  ASSERT_TRUE(vxsafe::platform::DisableTraceProvider(kControl) == 0);
  Load();
  DriveAndUnload();
  // Level 1 with all flags set still selects nothing, because the lowest level at which a point
  // shows is 2.
  Enable(1, 0xFFFFFFFF);
  Load();
  DriveAndUnload();
  EXPECT_EQ(vxsafe::platform::TraceMessageCallCount(), before);
  EXPECT_TRUE(TakeMessages().empty());
}

TEST_F(TraceHostTest, LevelAndFlagsSelectThePoints) {
  // Levels add up. Level 2 gives the bad free and the refused request; level 4 adds load, accepted
  // request and unload (Entry 10, Engine 16, Entry 11); level 5 adds points around each export
  // call. In that list Entry 13 and 14 belong to Init, 17 and 18 to CreateContext, 19 and 20 to
  // FreeContext, 21 and 22 to Scan, 23 and 24 to FreeOutput, and 15 and 16 to Exit.
  struct Row {
    uint8_t level;
    uint32_t flags;
    std::vector<std::string> points;
  } rows[] = {
      {2, kEngineFlag, {"Engine 13", "Engine 27", "Engine 15"}},
      {4,
       kEngineFlag,
       {"Entry 10", "Engine 13", "Engine 27", "Engine 15", "Engine 16", "Entry 11"}},
      {5, kEngineFlag, {"Entry 10",  "Entry 13", "Entry 14", "Entry 17",  "Entry 18",  "Entry 19",
                        "Engine 13", "Entry 20", "Entry 21", "Engine 27", "Engine 15", "Entry 22",
                        "Entry 23",  "Entry 24", "Entry 21", "Engine 16", "Entry 22",  "Entry 23",
                        "Entry 24",  "Entry 19", "Entry 20", "Entry 15",  "Entry 16",  "Entry 11"}},
      {5, kModuleDirFlag, {}},
      {255, ~kEngineFlag, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("level " + std::to_string(r.level) + " flags " + std::to_string(r.flags));
    Enable(r.level, r.flags);  // before the load: the attach point can be seen too
    Load();
    DriveAndUnload();
    // Taken after the unload, so that Entry 11 is among the messages.
    const std::vector<Message> messages = TakeMessages();
    EXPECT_EQ(EnginePoints(messages), r.points);
    // The flag word sent with a message doesn't depend on the flags enabled. This also covers
    // messages named "other".
    for (const Message& m : messages) EXPECT_EQ(m.flags, 0x2Bu) << m.point;
    EXPECT_EQ(vxsafe::platform::DisableTraceProvider(kControl), 0u);
  }
}

TEST_F(TraceHostTest, ArgumentsGoOutAsRawBytes) {
  Load();
  Enable(5, kEngineFlag);
  // A refused Init returns -3 and leaves the library able to accept the proper Init that follows.
  EXPECT_EQ(lib_->Init(nullptr), -3);
  ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
  const VxpeContextParams params{1, 0};
  VxpeContextHandle context = lib_->CreateContext(&params);
  ASSERT_NE(context, nullptr);
  // Created and freed at once to get a stale handle that isn't null; the other context stays alive
  // for the scans.
  VxpeContextHandle freed = lib_->CreateContext(&params);
  lib_->FreeContext(freed);
  // Drops the messages of the setup, so the lists below start with the second free of the stale
  // handle.
  TakeMessages();

  // A stale handle is reported as Engine 14, not as Engine 13 like a null one, and both Entry 19
  // and Engine 14 carry its low 32 bits.
  lib_->FreeContext(freed);
  Scan(context, "GET /p HTTP/1.1\r\nHost: h\r\n\r\n");
  // No Host line: the host is the absolute target's authority. The password is masked.
  Scan(context, "GET http://u:pw@x/ HTTP/1.1\r\n\r\n");
  lib_->Init(nullptr);

  std::vector<std::vector<std::string>> args;
  std::vector<std::string> points;
  for (const Message& m : TakeMessages()) {
    // Level 5 sends more points than these; only the ones whose arguments are checked below are
    // kept.
    if (m.point == "Entry 19" || m.point == "Engine 14" || m.point == "Engine 16" ||
        m.point == "Entry 22" || m.point == "Entry 14") {
      points.push_back(m.point);
      args.push_back(m.args);
    }
  }
  EXPECT_EQ(points, (std::vector<std::string>{"Entry 19", "Engine 14", "Engine 16", "Entry 22",
                                              "Engine 16", "Entry 22", "Entry 14"}));
  EXPECT_EQ(args, (std::vector<std::vector<std::string>>{
                      {Int32Bytes(Low32(freed))},
                      {Int32Bytes(Low32(freed))},
                      {"http://h/p\0"s, "h\0"s},
                      {Int32Bytes(0)},
                      {"http://u:***@x/\0"s, "u:***@x\0"s},
                      {Int32Bytes(0)},
                      {Int32Bytes(-3)},
                  }));
  lib_->FreeContext(context);
}

TEST_F(TraceHostTest, EveryParseFailureHasItsOwnPoint) {
  Load();
  ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
  const VxpeContextParams params{1, 0};
  VxpeContextHandle context = lib_->CreateContext(&params);
  ASSERT_NE(context, nullptr);
  // Enabled only after the setup; level 2 is enough for both the parse failure and the Engine 15
  // that follows it.
  Enable(2, kEngineFlag);
  // Each request gets past the checks of the rows above it and fails at the next one:
  // "GET\r\n\r\n" has its CR LF but no space, and "POST / HTTP/1.1" has a space but the wrong
  // method.
  struct Row {
    const char* name;
    const char* data;  // null: no request bytes at all
    const char* point;
  } rows[] = {
      {"null request", nullptr, "Engine 24"},
      {"no CR LF", "GET / HTTP/1.1", "Engine 25"},
      {"no space", "GET\r\n\r\n", "Engine 26"},
      {"not GET", "POST / HTTP/1.1\r\n\r\n", "Engine 27"},
      {"no space after the target", "GET /x\r\n\r\n", "Engine 28"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    VxpeScanInput in{};
    in.Data = r.data;
    in.Length = r.data != nullptr ? static_cast<uint32_t>(std::strlen(r.data)) : 0;
    VxpeScanOutput out{};
    // A request that can't be parsed isn't an error of the scan: the code is still 0 and the
    // output is freed as usual.
    ASSERT_EQ(lib_->Scan(context, &in, &out), 0);
    lib_->FreeOutput(context, &out);
    EXPECT_EQ(EnginePoints(TakeMessages()), (std::vector<std::string>{r.point, "Engine 15"}));
  }
  lib_->FreeContext(context);
}

TEST_F(TraceHostTest, UnknownRequestCodesAreRefusedWith87AndChangeNothing) {
  Load();
  ASSERT_EQ(lib_->Init(vxsafe::test::RecordingCallbacks()), 0);
  Enable(2, kEngineFlag);
  // The provider is enabled at this point, so a code wrongly taken as a disable or a new enable
  // would show in the probe after the loop.
  for (uint32_t code : {0u, 1u, 3u, 6u, 0xFFFFFFFFu}) {
    EXPECT_EQ(vxsafe::platform::SendTraceControl(kControl, code), 87u) << code;
  }
  lib_->FreeContext(nullptr);  // still enabled as before
  EXPECT_EQ(EnginePoints(TakeMessages()), (std::vector<std::string>{"Engine 13"}));
  EXPECT_EQ(vxsafe::platform::DisableTraceProvider(kControl), 0u);
  const uint64_t before = vxsafe::platform::TraceMessageCallCount();
  // The same call that sent Engine 13 above must now leave the count alone, which shows that the
  // disable took effect.
  lib_->FreeContext(nullptr);
  EXPECT_EQ(vxsafe::platform::TraceMessageCallCount(), before);
}

TEST_F(TraceHostTest, UnloadUnregistersAfterItsLastPoint) {
  // Enabled before the library is loaded, so the point sent during the load is recorded as well.
  Enable(4, kEngineFlag);
  Load();
  EXPECT_TRUE(vxsafe::platform::IsTraceProviderRegistered(kControl));
  // Entry 11 is recorded although the provider is gone once this returns, so the last point must
  // go out before the provider unregisters.
  lib_.reset();
  EXPECT_FALSE(vxsafe::platform::IsTraceProviderRegistered(kControl));
  EXPECT_EQ(EnginePoints(TakeMessages()), (std::vector<std::string>{"Entry 10", "Entry 11"}));
}

}  // namespace

#endif  // !defined(_WIN32)
