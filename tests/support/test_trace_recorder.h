// Test helper (POSIX layer only): acts as the trace controller of the engine code linked into a
// test and records every message it sends, with its arguments as byte strings.

#ifndef VXSAFE_TESTS_SUPPORT_TEST_TRACE_RECORDER_H_
#define VXSAFE_TESTS_SUPPORT_TEST_TRACE_RECORDER_H_

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trace_controller.h"
#include "trace/trace.h"

namespace vxtest {

struct TraceRecord {
  vxplat::Guid set;
  uint16_t number;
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

// Installs the provider, enables it with level and flags for the recorder's lifetime.
class TraceRecorder {
 public:
  TraceRecorder(uint8_t level, uint32_t flags) {
    vxtrace::TraceProviderInit();
    vxplat::EnableTraceProvider(vxtrace::kControlGuid, level, flags, &Sink, this);
  }
  ~TraceRecorder() {
    vxplat::DisableTraceProvider(vxtrace::kControlGuid);
    vxtrace::TraceProviderCleanup();
  }
  TraceRecorder(const TraceRecorder&) = delete;
  TraceRecorder& operator=(const TraceRecorder&) = delete;

  // The records of one set, in the order sent.
  std::vector<TraceRecord> Of(const vxplat::Guid& set) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<TraceRecord> out;
    for (const TraceRecord& r : records_) {
      if (r.set == set) out.push_back(r);
    }
    return out;
  }

 private:
  static void Sink(void* context, const vxplat::Guid& guid, uint16_t number, uint32_t,
                   const vxplat::TraceArg* args, size_t count) {
    auto* self = static_cast<TraceRecorder*>(context);
    TraceRecord r{guid, number, {}};
    for (size_t i = 0; i < count; ++i) {
      r.args.emplace_back(static_cast<const char*>(args[i].data), args[i].length);
    }
    std::lock_guard<std::mutex> lock(self->mu_);
    self->records_.push_back(std::move(r));
  }

  mutable std::mutex mu_;
  std::vector<TraceRecord> records_;
};

}  // namespace vxtest

#endif  // VXSAFE_TESTS_SUPPORT_TEST_TRACE_RECORDER_H_
