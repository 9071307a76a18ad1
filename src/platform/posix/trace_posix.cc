// Event tracing of the POSIX OS layer: the provider calls of platform.h and the controller of
// trace_controller.h, in one process.
//
// Locks. control_mu orders every control operation (register, unregister, enable, disable,
// send) and is held while a provider's callback runs, so a provider cannot be unregistered (its
// library unloaded) while its callback is being called. state_mu guards the tables: exclusive
// for changes, shared for the look-ups of the callbacks (logger, level, flags) and for
// TraceMessage, which calls the sink under it, so that once a disable returns no message
// reaches that sink any more. A callback or a sink must not call the control operations.
//
// Failures. Like the system functions they stand in for, these functions answer with an
// error number and throw nothing: whatever is thrown inside one (memory running out for a
// table, a sink that throws) ends at its edge (AtEdge) as kErrorNotEnoughMemory.

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/last_error.h"
#include "platform/trace_controller.h"

namespace vxsafe::platform {

namespace {

struct Provider {
  TraceHandle registration;
  Guid control_guid;
  TraceControlCallback callback;
  void* context;
};

// One logger of this controller, enabling the providers of one control GUID.
struct Logger {
  Guid control_guid;
  TraceHandle handle;
  uint8_t level;
  uint32_t flags;
  TraceSink sink;
  void* sink_context;
};

// What a provider's callback receives as its buffer; GetTraceLoggerHandle reads it.
struct ControlBuffer {
  static constexpr uint64_t kMagic = 0x5658545243544C42ull;
  uint64_t magic = kMagic;
  TraceHandle logger = 0;
};

struct Tables {
  std::mutex control_mu;
  std::shared_mutex state_mu;
  std::vector<Provider> providers;
  std::vector<Logger> loggers;
  TraceHandle last_registration = 0;
  TraceHandle last_logger = 0x10000;
};

Tables& T() {
  // Never destroyed: libraries may unregister from their destructors at exit.
  static Tables* tables = new Tables;
  return *tables;
}

std::atomic<uint64_t> g_message_calls{0};

Logger* FindLogger(Tables& t, const Guid& control_guid) {
  for (Logger& l : t.loggers) {
    if (l.control_guid == control_guid) return &l;
  }
  return nullptr;
}

const Logger* FindLoggerByHandle(const Tables& t, TraceHandle handle) {
  for (const Logger& l : t.loggers) {
    if (l.handle == handle) return &l;
  }
  return nullptr;
}

std::vector<Provider> ProvidersOf(Tables& t, const Guid& control_guid) {
  std::vector<Provider> found;
  for (const Provider& p : t.providers) {
    if (p.control_guid == control_guid) found.push_back(p);
  }
  return found;
}

// Runs one function of this layer: what it throws ends here, as the error number for memory
// that ran out (the only failure its tables and sinks have).
template <typename Body>
uint32_t AtEdge(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
}

// Calls each provider's callback (control_mu held); the first non-zero answer, else 0.
uint32_t CallProviders(const std::vector<Provider>& providers, uint32_t request_code,
                       TraceHandle logger) {
  uint32_t result = kErrorSuccess;
  for (const Provider& p : providers) {
    ControlBuffer buffer;
    buffer.logger = logger;
    uint32_t size = sizeof buffer;
    const uint32_t r = p.callback(request_code, p.context, &size, &buffer);
    if (result == kErrorSuccess) result = r;
  }
  return result;
}

}  // namespace

// ---- Provider side --------------------------------------------------------------------------

uint32_t RegisterTraceGuids(TraceControlCallback callback, void* context, const Guid& control_guid,
                            TraceHandle* registration) {
  if (callback == nullptr || registration == nullptr) return kErrorInvalidParameter;
  return AtEdge([&] {
    Tables& t = T();
    std::lock_guard control(t.control_mu);
    Provider p{0, control_guid, callback, context};
    TraceHandle logger = 0;
    bool enabled = false;
    {
      std::unique_lock lock(t.state_mu);
      p.registration = ++t.last_registration;
      t.providers.push_back(p);
      if (const Logger* l = FindLogger(t, control_guid)) {
        enabled = true;
        logger = l->handle;
      }
    }
    *registration = p.registration;
    // A controller that enabled this GUID earlier enables the new provider now.
    // The provider's answer is the controller's to see, not the registering library's.
    if (enabled) (void)CallProviders({p}, kTraceEnableEvents, logger);
    return kErrorSuccess;
  });
}

uint32_t UnregisterTraceGuids(TraceHandle registration) {
  Tables& t = T();
  std::lock_guard control(t.control_mu);
  std::unique_lock lock(t.state_mu);
  for (auto it = t.providers.begin(); it != t.providers.end(); ++it) {
    if (it->registration == registration) {
      t.providers.erase(it);
      return kErrorSuccess;
    }
  }
  return kErrorInvalidParameter;
}

TraceHandle GetTraceLoggerHandle(void* buffer) {
  const ControlBuffer* b = static_cast<const ControlBuffer*>(buffer);
  if (b == nullptr || b->magic != ControlBuffer::kMagic) {
    posix::SetLastError(kErrorInvalidParameter);
    return 0;
  }
  return b->logger;
}

uint8_t GetTraceEnableLevel(TraceHandle logger) {
  Tables& t = T();
  std::shared_lock lock(t.state_mu);
  if (const Logger* l = FindLoggerByHandle(t, logger)) return l->level;
  posix::SetLastError(kErrorInvalidHandle);
  return 0;
}

uint32_t GetTraceEnableFlags(TraceHandle logger) {
  Tables& t = T();
  std::shared_lock lock(t.state_mu);
  if (const Logger* l = FindLoggerByHandle(t, logger)) return l->flags;
  posix::SetLastError(kErrorInvalidHandle);
  return 0;
}

uint32_t TraceMessage(TraceHandle logger, uint32_t message_flags, const Guid& message_guid,
                      uint16_t message_number, const TraceArg* args, size_t arg_count) {
  g_message_calls.fetch_add(1, std::memory_order_relaxed);
  if (args == nullptr) arg_count = 0;
  // A sink that throws (a recorder out of memory) loses this message and nothing else.
  return AtEdge([&] {
    Tables& t = T();
    std::shared_lock lock(t.state_mu);
    const Logger* l = FindLoggerByHandle(t, logger);
    if (l == nullptr) return kErrorInvalidHandle;
    if (l->sink != nullptr) {
      l->sink(l->sink_context, message_guid, message_number, message_flags, args, arg_count);
    }
    return kErrorSuccess;
  });
}

// ---- Controller side ------------------------------------------------------------------------

namespace {

// Enables the provider for this controller's logger (created when there is none); with
// only_if_new, a logger already there is left alone and *enabled is false.
uint32_t Enable(const Guid& control_guid, uint8_t level, uint32_t flags, TraceSink sink,
                void* sink_context, bool only_if_new, bool* enabled) {
  *enabled = false;
  return AtEdge([&] {
    Tables& t = T();
    std::lock_guard control(t.control_mu);
    std::vector<Provider> providers;
    TraceHandle logger = 0;
    {
      std::unique_lock lock(t.state_mu);
      Logger* l = FindLogger(t, control_guid);
      if (l != nullptr && only_if_new) return kErrorSuccess;
      if (l == nullptr) {
        t.loggers.push_back({control_guid, ++t.last_logger, 0, 0, nullptr, nullptr});
        l = &t.loggers.back();
      }
      *enabled = true;
      l->level = level;
      l->flags = flags;
      l->sink = sink;
      l->sink_context = sink_context;
      logger = l->handle;
      providers = ProvidersOf(t, control_guid);
    }
    return CallProviders(providers, kTraceEnableEvents, logger);
  });
}

}  // namespace

uint32_t EnableTraceProvider(const Guid& control_guid, uint8_t level, uint32_t flags,
                             TraceSink sink, void* sink_context) {
  bool enabled = false;
  return Enable(control_guid, level, flags, sink, sink_context, false, &enabled);
}

bool TryEnableTraceProvider(const Guid& control_guid, uint8_t level, uint32_t flags, TraceSink sink,
                            void* sink_context) {
  bool enabled = false;
  // Whether this call enabled the provider is the answer; the callbacks' result is not.
  (void)Enable(control_guid, level, flags, sink, sink_context, true, &enabled);
  return enabled;
}

uint32_t DisableTraceProvider(const Guid& control_guid) {
  return AtEdge([&] {
    Tables& t = T();
    std::lock_guard control(t.control_mu);
    std::vector<Provider> providers;
    {
      std::unique_lock lock(t.state_mu);
      for (auto it = t.loggers.begin(); it != t.loggers.end(); ++it) {
        if (it->control_guid == control_guid) {
          t.loggers.erase(it);
          break;
        }
      }
      providers = ProvidersOf(t, control_guid);
    }
    return CallProviders(providers, kTraceDisableEvents, 0);
  });
}

uint32_t SendTraceControl(const Guid& control_guid, uint32_t request_code) {
  return AtEdge([&] {
    Tables& t = T();
    std::lock_guard control(t.control_mu);
    std::vector<Provider> providers;
    TraceHandle logger = 0;
    {
      std::shared_lock lock(t.state_mu);
      providers = ProvidersOf(t, control_guid);
      if (const Logger* l = FindLogger(t, control_guid)) logger = l->handle;
    }
    if (providers.empty()) return kErrorInvalidParameter;
    return CallProviders(providers, request_code, logger);
  });
}

bool IsTraceProviderRegistered(const Guid& control_guid) {
  Tables& t = T();
  std::shared_lock lock(t.state_mu);
  for (const Provider& p : t.providers) {
    if (p.control_guid == control_guid) return true;
  }
  return false;
}

uint64_t TraceMessageCallCount() { return g_message_calls.load(std::memory_order_relaxed); }

}  // namespace vxsafe::platform

uint32_t VxplatEnableTraceProvider(const vxsafe::platform::Guid* control_guid, uint8_t level,
                                   uint32_t flags, vxsafe::platform::TraceSink sink,
                                   void* sink_context) {
  if (control_guid == nullptr) return vxsafe::platform::kErrorInvalidParameter;
  return vxsafe::platform::EnableTraceProvider(*control_guid, level, flags, sink, sink_context);
}

uint32_t VxplatDisableTraceProvider(const vxsafe::platform::Guid* control_guid) {
  if (control_guid == nullptr) return vxsafe::platform::kErrorInvalidParameter;
  return vxsafe::platform::DisableTraceProvider(*control_guid);
}
