// Event tracing of the POSIX layer: providers registering, the controller enabling and
// disabling them, and messages reaching the controller's sink.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/trace_controller.h"

namespace vxsafe::platform {
namespace {

// A provider as the engine is one: it keeps what the enable callback reads.
struct FakeProvider {
  std::vector<uint32_t> codes;
  TraceHandle logger = 0;
  uint8_t level = 0;
  uint32_t flags = 0;
  TraceHandle registration = 0;

  static uint32_t Callback(uint32_t code, void* context, uint32_t* buffer_size, void* buffer) {
    auto* self = static_cast<FakeProvider*>(context);
    self->codes.push_back(code);
    *buffer_size = 0;
    if (code == kTraceEnableEvents) {
      self->logger = GetTraceLoggerHandle(buffer);
      self->level = GetTraceEnableLevel(self->logger);
      self->flags = GetTraceEnableFlags(self->logger);
    } else if (code == kTraceDisableEvents) {
      self->logger = 0;
      self->level = 0;
      self->flags = 0;
    } else {
      self->logger = GetTraceLoggerHandle(buffer);  // the buffer is valid for any code
      return 1000 + code;
    }
    return 0;
  }
  void Register(const Guid& guid) {
    ASSERT_EQ(RegisterTraceGuids(&Callback, this, guid, &registration), kErrorSuccess);
    ASSERT_NE(registration, 0u);
  }
};

struct Message {
  Guid guid;
  uint16_t number;
  uint32_t flags;
  std::vector<std::string> args;
};

struct Sink {
  std::mutex mu;
  std::vector<Message> messages;
  static void Receive(void* context, const Guid& guid, uint16_t number, uint32_t flags,
                      const TraceArg* args, size_t count) {
    auto* self = static_cast<Sink*>(context);
    Message m{guid, number, flags, {}};
    for (size_t i = 0; i < count; ++i) {
      m.args.emplace_back(static_cast<const char*>(args[i].data), args[i].length);
    }
    std::lock_guard lock(self->mu);
    self->messages.push_back(std::move(m));
  }
};

// Each test uses GUIDs of its own: the controller's state lives as long as the process.
Guid TestGuid(uint32_t n) { return {0x7E570000u + n, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}}; }
const Guid kSetGuid = {
    0xEB8FB60E, 0xF89A, 0xBADE, {0xFF, 0x8E, 0xCC, 0xB7, 0x12, 0x0D, 0xD4, 0xEE}};

TEST(TraceControllerTest, EnableSendDisableUnregister) {
  const Guid guid = TestGuid(1);
  FakeProvider p;
  p.Register(guid);
  EXPECT_TRUE(IsTraceProviderRegistered(guid));
  EXPECT_TRUE(p.codes.empty());  // nothing enabled it yet

  Sink sink;
  EXPECT_EQ(EnableTraceProvider(guid, 4, 0x00040000, &Sink::Receive, &sink), 0u);
  ASSERT_EQ(p.codes, std::vector<uint32_t>{kTraceEnableEvents});
  EXPECT_NE(p.logger, 0u);
  EXPECT_EQ(p.level, 4);
  EXPECT_EQ(p.flags, 0x00040000u);

  const uint64_t calls = TraceMessageCallCount();
  const int32_t number = -2;
  const TraceArg args[] = {{&number, sizeof number}, {"NULL", 5}, {"", 1}};
  EXPECT_EQ(TraceMessage(p.logger, kTraceMessageFlags, kSetGuid, 16, args, 3), kErrorSuccess);
  EXPECT_EQ(TraceMessage(p.logger, kTraceMessageFlags, kSetGuid, 13, nullptr, 0), kErrorSuccess);
  EXPECT_EQ(TraceMessageCallCount(), calls + 2);
  ASSERT_EQ(sink.messages.size(), 2u);
  const Message& m = sink.messages[0];
  EXPECT_TRUE(m.guid == kSetGuid);
  EXPECT_EQ(m.number, 16);
  EXPECT_EQ(m.flags, 0x2Bu);
  EXPECT_EQ(m.args, (std::vector<std::string>{std::string("\xFE\xFF\xFF\xFF", 4),
                                              std::string("NULL\0", 5), std::string(1, '\0')}));
  EXPECT_TRUE(sink.messages[1].args.empty());

  const TraceHandle old_logger = p.logger;
  EXPECT_EQ(DisableTraceProvider(guid), 0u);
  EXPECT_EQ(p.codes.back(), kTraceDisableEvents);
  EXPECT_EQ(p.flags, 0u);
  // A message for a logger that no longer enables anything is counted and dropped.
  EXPECT_NE(TraceMessage(old_logger, kTraceMessageFlags, kSetGuid, 16, nullptr, 0), kErrorSuccess);
  EXPECT_EQ(TraceMessageCallCount(), calls + 3);
  EXPECT_EQ(sink.messages.size(), 2u);
  EXPECT_EQ(GetTraceEnableLevel(old_logger), 0);
  EXPECT_EQ(GetTraceEnableFlags(old_logger), 0u);

  EXPECT_EQ(UnregisterTraceGuids(p.registration), kErrorSuccess);
  EXPECT_FALSE(IsTraceProviderRegistered(guid));
  EXPECT_NE(UnregisterTraceGuids(p.registration), kErrorSuccess);
  const size_t codes = p.codes.size();
  EXPECT_EQ(EnableTraceProvider(guid, 5, 1, &Sink::Receive, &sink), 0u);
  EXPECT_EQ(DisableTraceProvider(guid), 0u);
  EXPECT_EQ(p.codes.size(), codes);  // an unregistered provider is never called
}

// A host that enables tracing before it loads the library sees the library's first message.
TEST(TraceControllerTest, EnableBeforeRegisterAppliesAtRegistration) {
  const Guid guid = TestGuid(2);
  Sink sink;
  EXPECT_EQ(EnableTraceProvider(guid, 5, 0x8, &Sink::Receive, &sink), 0u);
  EXPECT_FALSE(IsTraceProviderRegistered(guid));
  FakeProvider p;
  p.Register(guid);
  ASSERT_EQ(p.codes, std::vector<uint32_t>{kTraceEnableEvents});
  EXPECT_EQ(p.level, 5);
  EXPECT_EQ(p.flags, 0x8u);
  EXPECT_EQ(TraceMessage(p.logger, kTraceMessageFlags, kSetGuid, 10, nullptr, 0), kErrorSuccess);
  EXPECT_EQ(sink.messages.size(), 1u);
  EXPECT_EQ(DisableTraceProvider(guid), 0u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), kErrorSuccess);
}

// A library that enables its own trace at load (VXSAFE_TRACE) leaves a controller that came
// first alone, and enables the provider when there is none.
TEST(TraceControllerTest, TryEnableKeepsAnEarlierLogger) {
  const Guid guid = TestGuid(7);
  FakeProvider p;
  p.Register(guid);
  Sink first, second;
  EXPECT_TRUE(TryEnableTraceProvider(guid, 4, 0x00040000, &Sink::Receive, &first));
  EXPECT_EQ(p.level, 4);
  EXPECT_FALSE(TryEnableTraceProvider(guid, 5, 0x8, &Sink::Receive, &second));
  EXPECT_EQ(p.level, 4);
  EXPECT_EQ(p.flags, 0x00040000u);
  EXPECT_EQ(TraceMessage(p.logger, kTraceMessageFlags, kSetGuid, 10, nullptr, 0), kErrorSuccess);
  EXPECT_EQ(first.messages.size(), 1u);
  EXPECT_TRUE(second.messages.empty());
  EXPECT_EQ(DisableTraceProvider(guid), 0u);
  EXPECT_TRUE(TryEnableTraceProvider(guid, 5, 0x8, &Sink::Receive, &second));
  EXPECT_EQ(p.level, 5);
  EXPECT_EQ(DisableTraceProvider(guid), 0u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), kErrorSuccess);
}

// A host that loads the layer by file finds the controller by its C names, and they act as the
// C++ functions do.
TEST(TraceControllerTest, CEntryPointsByName) {
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<const void*>(&EnableTraceProvider), &info), 0);
  void* layer = dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(layer, nullptr) << info.dli_fname;
  auto enable = reinterpret_cast<decltype(&VxplatEnableTraceProvider)>(
      dlsym(layer, "VxplatEnableTraceProvider"));
  auto disable = reinterpret_cast<decltype(&VxplatDisableTraceProvider)>(
      dlsym(layer, "VxplatDisableTraceProvider"));
  ASSERT_EQ(enable, &VxplatEnableTraceProvider);
  ASSERT_EQ(disable, &VxplatDisableTraceProvider);

  const Guid guid = TestGuid(6);
  FakeProvider p;
  p.Register(guid);
  Sink sink;
  EXPECT_EQ(enable(&guid, 3, 0x10, &Sink::Receive, &sink), 0u);
  ASSERT_EQ(p.codes, std::vector<uint32_t>{kTraceEnableEvents});
  EXPECT_EQ(p.level, 3);
  EXPECT_EQ(p.flags, 0x10u);
  EXPECT_EQ(disable(&guid), 0u);
  EXPECT_EQ(p.codes.back(), kTraceDisableEvents);
  EXPECT_EQ(enable(nullptr, 3, 0x10, &Sink::Receive, &sink), kErrorInvalidParameter);
  EXPECT_EQ(disable(nullptr), kErrorInvalidParameter);
  EXPECT_EQ(p.codes.size(), 2u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), kErrorSuccess);
  dlclose(layer);
}

// A sink that throws (a recorder out of memory) loses that message alone: TraceMessage throws
// nothing and answers kErrorNotEnoughMemory, and the next message arrives.
TEST(TraceControllerTest, ThrowingSinkLosesOnlyItsMessage) {
  const Guid guid = TestGuid(8);
  FakeProvider p;
  p.Register(guid);
  static std::atomic<int> calls{0};
  auto sink = [](void*, const Guid&, uint16_t, uint32_t, const TraceArg*, size_t) {
    if (calls.fetch_add(1) == 0) throw std::bad_alloc();
  };
  ASSERT_EQ(EnableTraceProvider(guid, 4, 1, sink, nullptr), 0u);
  EXPECT_EQ(TraceMessage(p.logger, kTraceMessageFlags, kSetGuid, 10, nullptr, 0),
            kErrorNotEnoughMemory);
  EXPECT_EQ(TraceMessage(p.logger, kTraceMessageFlags, kSetGuid, 11, nullptr, 0), kErrorSuccess);
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(DisableTraceProvider(guid), 0u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), kErrorSuccess);
}

// Several copies of the engine in one process register the same GUID: all are enabled.
TEST(TraceControllerTest, SeveralProvidersOfOneGuid) {
  const Guid guid = TestGuid(3);
  FakeProvider providers[3];
  for (FakeProvider& p : providers) p.Register(guid);
  Sink first;
  Sink second;
  EXPECT_EQ(EnableTraceProvider(guid, 4, 0x00040000, &Sink::Receive, &first), 0u);
  for (FakeProvider& p : providers) {
    EXPECT_EQ(p.codes, std::vector<uint32_t>{kTraceEnableEvents});
    EXPECT_EQ(p.logger, providers[0].logger);
    EXPECT_EQ(p.level, 4);
  }
  // A second enable replaces level, flags and sink.
  EXPECT_EQ(EnableTraceProvider(guid, 2, 0x8, &Sink::Receive, &second), 0u);
  for (FakeProvider& p : providers) {
    EXPECT_EQ(p.level, 2);
    EXPECT_EQ(p.flags, 0x8u);
    EXPECT_EQ(TraceMessage(p.logger, kTraceMessageFlags, kSetGuid, 11, nullptr, 0), kErrorSuccess);
  }
  EXPECT_EQ(first.messages.size(), 0u);
  EXPECT_EQ(second.messages.size(), 3u);
  EXPECT_EQ(DisableTraceProvider(guid), 0u);
  for (FakeProvider& p : providers) {
    EXPECT_EQ(p.codes.back(), kTraceDisableEvents);
    EXPECT_EQ(UnregisterTraceGuids(p.registration), kErrorSuccess);
  }
}

TEST(TraceControllerTest, SendTraceControlPassesAnyCode) {
  const Guid guid = TestGuid(4);
  EXPECT_EQ(SendTraceControl(guid, 99), kErrorInvalidParameter);  // nobody registered
  FakeProvider p;
  p.Register(guid);
  EXPECT_EQ(SendTraceControl(guid, 99), 1099u);
  EXPECT_EQ(p.codes, std::vector<uint32_t>{99});
  EXPECT_EQ(p.logger, 0u);
  Sink sink;
  EXPECT_EQ(EnableTraceProvider(guid, 4, 1, &Sink::Receive, &sink), 0u);
  const TraceHandle logger = p.logger;
  EXPECT_EQ(SendTraceControl(guid, 7), 1007u);
  EXPECT_EQ(p.logger, logger);  // the buffer names the enabled logger
  EXPECT_EQ(GetTraceLoggerHandle(nullptr), 0u);
  EXPECT_EQ(DisableTraceProvider(guid), 0u);
  EXPECT_EQ(UnregisterTraceGuids(p.registration), kErrorSuccess);
}

// Messages from many threads while the controller enables and disables: every message sent
// while enabled arrives whole, and none arrives once a disable has returned.
TEST(TraceControllerTest, MessagesRaceWithEnableAndDisable) {
  const Guid guid = TestGuid(5);
  struct AtomicProvider {
    std::atomic<TraceHandle> logger{0};
    static uint32_t Callback(uint32_t code, void* context, uint32_t* size, void* buffer) {
      auto* self = static_cast<AtomicProvider*>(context);
      *size = 0;
      self->logger.store(code == kTraceEnableEvents ? GetTraceLoggerHandle(buffer) : 0);
      return 0;
    }
  } provider;
  TraceHandle registration = 0;
  ASSERT_EQ(RegisterTraceGuids(&AtomicProvider::Callback, &provider, guid, &registration), 0u);
  static std::atomic<int> received{0};
  static std::atomic<int> torn{0};
  auto sink = [](void*, const Guid&, uint16_t, uint32_t, const TraceArg* args, size_t n) {
    if (n != 1 || args[0].length != 8 || std::memcmp(args[0].data, "message", 8) != 0) {
      torn.fetch_add(1);
    }
    received.fetch_add(1);
  };
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      const TraceArg arg{"message", 8};
      // Refused while no logger enables the provider: the race is the point here.
      while (!done.load())
        (void)TraceMessage(provider.logger.load(), kTraceMessageFlags, kSetGuid, 1, &arg, 1);
    });
  }
  EXPECT_EQ(EnableTraceProvider(guid, 4, 1, sink, nullptr), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (received.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_GT(received.load(), 0);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(DisableTraceProvider(guid), 0u);
    EXPECT_EQ(EnableTraceProvider(guid, 4, 1, sink, nullptr), 0u);
  }
  EXPECT_EQ(DisableTraceProvider(guid), 0u);
  const int after_disable = received.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(received.load(), after_disable);
  done = true;
  for (std::thread& t : senders) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(UnregisterTraceGuids(registration), kErrorSuccess);
}

}  // namespace
}  // namespace vxsafe::platform
