#include "platform/posix/trace_from_environment.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/trace_controller.h"
#include "scan/platform_trace.h"
#include "scan/trace_decoder.h"

namespace vxsafe::engine {

namespace {

struct EnvironmentTrace {
  std::mutex mu;  // one line at a time
  std::FILE* file = nullptr;
  bool owns_file = false;
};

EnvironmentTrace* g_trace = nullptr;  // set at load, cleared at unload

void Sink(void* context, const vxsafe::platform::Guid& set, uint16_t number, uint32_t,
          const vxsafe::platform::TraceArg* args, size_t arg_count) {
  try {
    auto* trace = static_cast<EnvironmentTrace*>(context);
    const std::string line = vxsafe::scan::TraceLine(set, number, args, arg_count);
    std::lock_guard lock(trace->mu);
    if (trace->file == nullptr) return;
    // A full disk or a closed descriptor loses lines, nothing else.
    std::fwrite(line.data(), 1, line.size(), trace->file);
    std::fflush(trace->file);
  } catch (...) {
    // A line lost to a failed allocation; the scan around it goes on.
  }
}

void Report(const std::string& setting, const std::string& why) {
  std::fprintf(stderr, "VxsafeFlt: VXSAFE_TRACE=%s: %s; the engine traces nothing\n",
               setting.c_str(), why.c_str());
}

}  // namespace

void StartTraceFromEnvironment() noexcept {
  try {
    const char* value = std::getenv("VXSAFE_TRACE");
    if (value == nullptr || *value == '\0') return;
    const std::string setting = value;
    std::string level_and_flags = setting;
    std::string file_name;
    const size_t at = setting.find('@');
    if (at != std::string::npos) {
      level_and_flags = setting.substr(0, at);
      file_name = setting.substr(at + 1);
    }
    uint8_t level = 0;
    uint32_t flags = 0;
    std::string error;
    if (!vxsafe::scan::ParseTraceSetting(level_and_flags, &level, &flags, &error)) {
      Report(setting, error + " (LEVEL[:FLAGS][@FILE], e.g. 4 or 5:0x40008@/tmp/vxsafe.trace)");
      return;
    }
    // Enabled first, so that a controller already there keeps the provider and no file is
    // made for nothing; messages that arrive before the file is open are dropped.
    const vxsafe::platform::Guid control =
        vxsafe::scan::ToPlatformGuid(vxsafe::scan::kEngineControlGuid);
    auto* trace = new EnvironmentTrace;
    if (!vxsafe::platform::TryEnableTraceProvider(control, level, flags, &Sink, trace)) {
      delete trace;
      return;
    }
    std::FILE* file = stderr;
    if (!file_name.empty()) {
      file = std::fopen(file_name.c_str(), "a");
      if (file == nullptr) {
        const int err = errno;
        (void)vxsafe::platform::DisableTraceProvider(control);  // undoing the enable above
        delete trace;
        Report(setting, "cannot open " + file_name + " (" + std::strerror(err) + ")");
        return;
      }
    }
    {
      std::lock_guard lock(trace->mu);
      trace->file = file;
      trace->owns_file = file != stderr;
    }
    g_trace = trace;
  } catch (...) {
    // Out of memory at load: no trace.
  }
}

void StopTraceFromEnvironment() noexcept {
  if (g_trace == nullptr) return;
  // Once this returns the sink, which lives in this library, is never called again.
  (void)vxsafe::platform::DisableTraceProvider(
      vxsafe::scan::ToPlatformGuid(vxsafe::scan::kEngineControlGuid));
  if (g_trace->owns_file) std::fclose(g_trace->file);
  delete g_trace;
  g_trace = nullptr;
}

}  // namespace vxsafe::engine
