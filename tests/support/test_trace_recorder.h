// Test helper (POSIX layer only): acts as the trace controller of the engine's provider in this
// process and records every message it sends, with its arguments as byte strings. The same
// recorder serves the engine code linked into a test (LinkedTraceRecorder, which installs the
// provider as the library's load does) and a library loaded as a host loads it (TraceRecorder:
// the loaded library installs its own provider).

#ifndef VXSAFE_TESTS_SUPPORT_TEST_TRACE_RECORDER_H_
#define VXSAFE_TESTS_SUPPORT_TEST_TRACE_RECORDER_H_

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trace_controller.h"
#include "trace/trace.h"

namespace vxsafe::test {

// The engine's control GUID, EEABFAA1-93F4-445E-9FD7-BC28E3B7F12C, written out as a logger
// knows it (the host tests see the library from outside, not through the engine's headers).
inline constexpr vxsafe::platform::Guid kEngineControlGuid = {
    0xEEABFAA1, 0x93F4, 0x445E, {0x9F, 0xD7, 0xBC, 0x28, 0xE3, 0xB7, 0xF1, 0x2C}};

struct TraceRecord {
  vxsafe::platform::Guid set;
  uint16_t number;
  uint32_t flags;                 // the flags the message was sent with
  std::vector<std::string> args;  // raw bytes; texts keep their NUL

  int32_t IntArg(size_t i) const {
    int32_t v = 0;
    if (i < args.size() && args[i].size() == sizeof v) std::memcpy(&v, args[i].data(), sizeof v);
    return v;
  }
  // A text argument without its NUL.
  std::string TextArg(size_t i) const {
    if (i >= args.size() || args[i].empty()) return "<missing>";
    return args[i].substr(0, args[i].size() - 1);
  }
};

// Enables the engine's provider with level and flags (when given) and records what it sends;
// disables it on destruction. Thread-safe: messages may arrive from many threads.
class TraceRecorder {
 public:
  TraceRecorder() = default;  // records nothing until Enable
  TraceRecorder(uint8_t level, uint32_t flags) { Enable(level, flags); }
  ~TraceRecorder() { Disable(); }
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  // (Re-)enables the provider with this recorder as the sink; the controller's result.
  uint32_t Enable(uint8_t level, uint32_t flags) {
    return vxsafe::platform::EnableTraceProvider(kEngineControlGuid, level, flags, &Sink, this);
  }
  uint32_t Disable() { return vxsafe::platform::DisableTraceProvider(kEngineControlGuid); }

  // The records of one set, in the order sent.
  std::vector<TraceRecord> Of(const vxsafe::platform::Guid& set) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<TraceRecord> out;
    for (const TraceRecord& r : records_) {
      if (r.set == set) out.push_back(r);
    }
    return out;
  }
  // Every record so far, in the order sent; the recorder starts over empty.
  std::vector<TraceRecord> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<TraceRecord> out;
    out.swap(records_);
    return out;
  }

 private:
  static void Sink(void* context, const vxsafe::platform::Guid& guid, uint16_t number,
                   uint32_t flags, const vxsafe::platform::TraceArg* args, size_t count) {
    auto* self = static_cast<TraceRecorder*>(context);
    TraceRecord r{guid, number, flags, {}};
    for (size_t i = 0; i < count; ++i) {
      r.args.emplace_back(static_cast<const char*>(args[i].data), args[i].length);
    }
    std::lock_guard<std::mutex> lock(self->mu_);
    self->records_.push_back(std::move(r));
  }

  mutable std::mutex mu_;
  std::vector<TraceRecord> records_;
};

namespace internal {
// Installs the provider of the engine code linked into the test for the object's lifetime.
struct LinkedTraceProvider {
  LinkedTraceProvider() { vxsafe::trace::TraceProviderInit(); }
  ~LinkedTraceProvider() { vxsafe::trace::TraceProviderCleanup(); }
};
}  // namespace internal

// For engine code linked into the test: installs its provider, then enables and records it
// (torn down in the opposite order).
class LinkedTraceRecorder : private internal::LinkedTraceProvider, public TraceRecorder {
 public:
  LinkedTraceRecorder(uint8_t level, uint32_t flags) : TraceRecorder(level, flags) {}
};

}  // namespace vxsafe::test

#endif  // VXSAFE_TESTS_SUPPORT_TEST_TRACE_RECORDER_H_
