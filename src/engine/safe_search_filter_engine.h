// The engine core: the one engine object behind the exports, its configuration, the registry
// of live contexts and the two locks that guard them.
//
// Locks: the configuration lock guards the refresh step and the creation of a context with its
// copy of the configuration; the registry lock guards the set of live contexts. No operation
// holds both. A scan takes no lock for its membership test: the holder of the registry lock
// mirrors the live contexts into a table that scans read with atomic loads only, so scans on
// many threads write no shared cache line. Only a context the table had no room for is looked
// up under the lock.

#ifndef VXSAFE_ENGINE_SAFE_SEARCH_FILTER_ENGINE_H_
#define VXSAFE_ENGINE_SAFE_SEARCH_FILTER_ENGINE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <set>

#include "VxsafeFlt.h"
#include "platform/platform.h"

// Abstract lock: Lock and Unlock, always taken as a pair within one operation.
class VxpxSyncObject {
 public:
  virtual ~VxpxSyncObject() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class CVxCriticalSection : public VxpxSyncObject {
 public:
  CVxCriticalSection() = default;
  ~CVxCriticalSection() override = default;
  void Lock() override { cs_.Enter(); }
  void Unlock() override { cs_.Leave(); }

 private:
  vxsafe::platform::CriticalSection cs_;
};

namespace vxsafe::engine {

// Holds a VxpxSyncObject for one scope.
class SyncGuard {
 public:
  explicit SyncGuard(VxpxSyncObject& lock) : lock_(lock) { lock_.Lock(); }
  ~SyncGuard() { lock_.Unlock(); }
  SyncGuard(const SyncGuard&) = delete;
  SyncGuard& operator=(const SyncGuard&) = delete;

 private:
  VxpxSyncObject& lock_;
};

}  // namespace vxsafe::engine

class CSafeSearchFilterConfig {
 public:
  CSafeSearchFilterConfig() = default;
  CSafeSearchFilterConfig(const CSafeSearchFilterConfig& other)
      : callbacks_(other.callbacks_.load(std::memory_order_acquire)) {}
  CSafeSearchFilterConfig& operator=(const CSafeSearchFilterConfig& other) {
    callbacks_.store(other.callbacks_.load(std::memory_order_acquire), std::memory_order_release);
    return *this;
  }
  virtual ~CSafeSearchFilterConfig() = default;

  const VxpeHostCallbacks* callbacks() const { return callbacks_.load(std::memory_order_acquire); }
  void set_callbacks(const VxpeHostCallbacks* c) { callbacks_.store(c, std::memory_order_release); }

 private:
  std::atomic<const VxpeHostCallbacks*> callbacks_{nullptr};
};

class CSafeSearchFilterContext {
 public:
  CSafeSearchFilterContext() = default;
  virtual ~CSafeSearchFilterContext() = default;

  CSafeSearchFilterConfig config;
  int32_t ContextId = 0;
};

class CSafeSearchFilterEngine {
 public:
  CSafeSearchFilterEngine() = default;
  virtual ~CSafeSearchFilterEngine() = default;

  // Keeps the address of the host's record (replacing an earlier one) and runs the refresh
  // step under the configuration lock. -3 for a null record (nothing notified), else 0.
  [[nodiscard]] int32_t Init(const VxpeHostCallbacks* callbacks);
  // Returns 0 once the registry is empty, looking every 50 ms; never returns while a context
  // stays live.
  [[nodiscard]] int32_t Exit();
  // A new registered context carrying params->ContextId (refresh step first when
  // params->Refresh is non-zero). Null, without a notification, for a null params or when memory
  // runs out; the registry is then unchanged.
  CSafeSearchFilterContext* CreateContext(const VxpeContextParams* params);
  // Unregisters, then destroys the context outside the registry lock. A null or unregistered
  // context: trace point, notification (0, 1024, -3), -3, nothing destroyed.
  [[nodiscard]] int32_t FreeContext(CSafeSearchFilterContext* context);
  // ValidateScan, then the scan pipeline. -3 notified as (0, 1024, -3); -7 (no memory for the
  // result object) notified as (ContextId, 1024, -7); the output record is untouched on both.
  [[nodiscard]] int32_t Scan(CSafeSearchFilterContext* context, const VxpeScanInput* input,
                             VxpeScanOutput* output);
  // Frees the output record's result object; context is not used.
  [[nodiscard]] int32_t FreeOutput(CSafeSearchFilterContext* context, VxpeScanOutput* output);
  // The configuration refresh step: nothing to refresh (the rule file is read by every scan).
  // Callers hold the configuration lock. Always 0.
  [[nodiscard]] int32_t RefreshConfig();

  // The registry test of a scan: whether context is live; when it is and context_id is given,
  // its ContextId is read under the registry lock (a context freed by another thread right
  // after the test is never read again).
  [[nodiscard]] bool IsRegistered(const CSafeSearchFilterContext* context, int32_t* context_id);

  // The argument checks of a scan, each failure with its trace point: a null or unregistered
  // context, a missing record, or null Data with a non-zero Length give -3. On 0, *context_id
  // holds the context's ContextId.
  [[nodiscard]] int32_t ValidateScan(CSafeSearchFilterContext* context, const VxpeScanInput* input,
                                     VxpeScanOutput* output, int32_t* context_id);

  // Calls the host's notification function with event code 1024. Nothing is called before
  // Init registered a record, nor for a record whose Notify is null.
  void Notify(int32_t context_id, int32_t result_code);

 private:
  // One slot of the table of live contexts: a context's address and its ContextId. A slot
  // goes from empty to a context, from a context to kTombstone when it is freed, and from
  // kTombstone to another context; never back to empty, so a probe for a live context never
  // stops short of it.
  struct LiveSlot {
    std::atomic<const CSafeSearchFilterContext*> context{nullptr};
    std::atomic<int32_t> context_id{0};
  };
  static constexpr size_t kLiveSlots = 4096;  // a power of two
  static size_t SlotOf(const CSafeSearchFilterContext* context);
  // Under the registry lock.
  void ListLive(CSafeSearchFilterContext* context);
  void UnlistLive(CSafeSearchFilterContext* context);
  // Without a lock: true with the ContextId when the table lists context.
  [[nodiscard]] bool FindLive(const CSafeSearchFilterContext* context, int32_t* context_id) const;

  std::atomic<const VxpeHostCallbacks*> callbacks_{nullptr};
  CSafeSearchFilterConfig config_;
  CVxCriticalSection config_lock_;
  std::set<CSafeSearchFilterContext*> registry_;
  CVxCriticalSection registry_lock_;
  LiveSlot live_[kLiveSlots];
  // Registered contexts that found no slot (more than kLiveSlots live at once).
  std::atomic<size_t> unlisted_{0};
};

namespace vxsafe::engine {

// The one engine object of the library: a static object constructed before the library's
// entry runs (so before process attach) and destroyed after process detach.
CSafeSearchFilterEngine& Engine();

}  // namespace vxsafe::engine

#endif  // VXSAFE_ENGINE_SAFE_SEARCH_FILTER_ENGINE_H_
