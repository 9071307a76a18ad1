#include "engine/safe_search_filter_engine.h"

#include <new>

#include "engine/library_module.h"
#include "request/scan_output.h"
#include "request/scan_pipeline.h"
#include "trace/trace_points.h"

using vxsafe::engine::Engine;
using vxsafe::engine::SyncGuard;

namespace {

// Built before the library entry's own start-up code (which runs at the default priority), so
// the engine exists when process attach is handled; destroyed after process detach.
CSafeSearchFilterEngine g_engine __attribute__((init_priority(101)));

constexpr uint32_t kExitPollMilliseconds = 50;

// Marks the slot of a freed context; never the address of a context.
const char kTombstoneMark = 0;
const CSafeSearchFilterContext* const kTombstone =
    reinterpret_cast<const CSafeSearchFilterContext*>(&kTombstoneMark);

}  // namespace

CSafeSearchFilterEngine& vxsafe::engine::Engine() { return g_engine; }

int32_t CSafeSearchFilterEngine::Init(const VxpeHostCallbacks* callbacks) {
  if (callbacks == nullptr) return VXPE_E_INVALIDARG;
  // Stored before the lock is taken: notifications read the address without a lock.
  callbacks_.store(callbacks, std::memory_order_release);
  config_.set_callbacks(callbacks);
  SyncGuard lock(config_lock_);
  return RefreshConfig();
}

int32_t CSafeSearchFilterEngine::RefreshConfig() { return VXPE_OK; }

int32_t CSafeSearchFilterEngine::Exit() {
  for (;;) {
    {
      SyncGuard lock(registry_lock_);
      if (registry_.empty()) return VXPE_OK;
    }
    vxsafe::platform::Sleep(kExitPollMilliseconds);
  }
}

CSafeSearchFilterContext* CSafeSearchFilterEngine::CreateContext(const VxpeContextParams* params) {
  if (params == nullptr) return nullptr;
  CSafeSearchFilterContext* context = nullptr;
  {
    SyncGuard lock(config_lock_);
    if (params->Refresh != 0) (void)RefreshConfig();  // it always succeeds
    context = new (std::nothrow) CSafeSearchFilterContext();
    if (context != nullptr) {
      context->config = config_;
      context->ContextId = params->ContextId;
    }
  }
  if (context == nullptr) {
    VXTRACE(kEngineContextNoMemory);
    return nullptr;
  }
  try {
    SyncGuard lock(registry_lock_);
    registry_.insert(context);
    ListLive(context);
  } catch (const std::bad_alloc&) {
    // No memory for the registry's node: null, as for the context itself; it was never live.
    delete context;
    VXTRACE(kEngineContextNoMemory);
    return nullptr;
  }
  return context;
}

int32_t CSafeSearchFilterEngine::FreeContext(CSafeSearchFilterContext* context) {
  if (context == nullptr) {
    VXTRACE(kEngineFreeContextNull);
    Notify(0, VXPE_E_INVALIDARG);
    return VXPE_E_INVALIDARG;
  }
  bool registered = false;
  {
    SyncGuard lock(registry_lock_);
    registered = registry_.erase(context) != 0;
    if (registered) UnlistLive(context);
  }
  if (!registered) {
    VXTRACE(kEngineFreeContextUnregistered, vxsafe::trace::HandleLow32(context));
    Notify(0, VXPE_E_INVALIDARG);
    return VXPE_E_INVALIDARG;
  }
  delete context;
  return VXPE_OK;
}

size_t CSafeSearchFilterEngine::SlotOf(const CSafeSearchFilterContext* context) {
  const uint64_t a = reinterpret_cast<uintptr_t>(context) >> 4;
  return static_cast<size_t>((a * 0x9E3779B97F4A7C15ull) >> 52) & (kLiveSlots - 1);
}

void CSafeSearchFilterEngine::ListLive(CSafeSearchFilterContext* context) {
  for (size_t i = 0, slot = SlotOf(context); i < kLiveSlots; ++i, slot = (slot + 1) % kLiveSlots) {
    const CSafeSearchFilterContext* held = live_[slot].context.load(std::memory_order_relaxed);
    if (held != nullptr && held != kTombstone) continue;
    // The id goes first: a scan that finds the address finds its id with it.
    live_[slot].context_id.store(context->ContextId, std::memory_order_release);
    live_[slot].context.store(context, std::memory_order_release);
    return;
  }
  unlisted_.fetch_add(1, std::memory_order_release);
}

void CSafeSearchFilterEngine::UnlistLive(CSafeSearchFilterContext* context) {
  for (size_t i = 0, slot = SlotOf(context); i < kLiveSlots; ++i, slot = (slot + 1) % kLiveSlots) {
    const CSafeSearchFilterContext* held = live_[slot].context.load(std::memory_order_relaxed);
    if (held == nullptr) break;
    if (held == context) {
      live_[slot].context.store(kTombstone, std::memory_order_release);
      return;
    }
  }
  unlisted_.fetch_sub(1, std::memory_order_release);
}

bool CSafeSearchFilterEngine::FindLive(const CSafeSearchFilterContext* context,
                                       int32_t* context_id) const {
  for (size_t i = 0, slot = SlotOf(context); i < kLiveSlots; ++i, slot = (slot + 1) % kLiveSlots) {
    const CSafeSearchFilterContext* held = live_[slot].context.load(std::memory_order_acquire);
    if (held == nullptr) return false;
    if (held != context) continue;
    // The id read is the context's unless the slot was freed and taken again meanwhile: its
    // new id is stored (release) after the tombstone, so the address read again tells.
    const int32_t id = live_[slot].context_id.load(std::memory_order_acquire);
    if (live_[slot].context.load(std::memory_order_relaxed) != context) continue;
    if (context_id != nullptr) *context_id = id;
    return true;
  }
  return false;
}

bool CSafeSearchFilterEngine::IsRegistered(const CSafeSearchFilterContext* context,
                                           int32_t* context_id) {
  if (FindLive(context, context_id)) return true;
  if (unlisted_.load(std::memory_order_acquire) == 0) return false;
  SyncGuard lock(registry_lock_);
  auto it = registry_.find(const_cast<CSafeSearchFilterContext*>(context));
  if (it == registry_.end()) return false;
  if (context_id != nullptr) *context_id = (*it)->ContextId;
  return true;
}

int32_t CSafeSearchFilterEngine::ValidateScan(CSafeSearchFilterContext* context,
                                              const VxpeScanInput* input, VxpeScanOutput* output,
                                              int32_t* context_id) {
  if (context == nullptr) {
    VXTRACE(kEngineScanContextNull);
    return VXPE_E_INVALIDARG;
  }
  int32_t id = 0;
  if (!IsRegistered(context, &id)) {
    VXTRACE(kEngineScanContextUnregistered, vxsafe::trace::HandleLow32(context));
    return VXPE_E_INVALIDARG;
  }
  // A null Data with bytes to read counts as a missing input record.
  if (input == nullptr || output == nullptr || (input->Data == nullptr && input->Length != 0)) {
    VXTRACE(kEngineScanRecordMissing, id);
    return VXPE_E_INVALIDARG;
  }
  *context_id = id;
  return VXPE_OK;
}

int32_t CSafeSearchFilterEngine::Scan(CSafeSearchFilterContext* context, const VxpeScanInput* input,
                                      VxpeScanOutput* output) {
  int32_t context_id = 0;
  int32_t rc = ValidateScan(context, input, output, &context_id);
  if (rc != VXPE_OK) {
    Notify(0, rc);
    return rc;
  }
  rc = ProcessRequest(input, output, &vxsafe::engine::RuleFilePath);
  if (rc != VXPE_OK) {
    Notify(context_id, rc);
    return rc;
  }
  return VXPE_OK;
}

int32_t CSafeSearchFilterEngine::FreeOutput(CSafeSearchFilterContext* context,
                                            VxpeScanOutput* output) {
  return ::FreeOutput(context, output);
}

void CSafeSearchFilterEngine::Notify(int32_t context_id, int32_t result_code) {
  const VxpeHostCallbacks* callbacks = callbacks_.load(std::memory_order_acquire);
  if (callbacks == nullptr || callbacks->Notify == nullptr) return;
  callbacks->Notify(context_id, VXPE_EVENT_FAILURE, result_code);
}
