// The engine core: the one engine object behind the exports, its configuration, the registry
// of live contexts and the two locks that guard them.
//
// Locks: the configuration lock guards the refresh step and the creation of a context with its
// copy of the configuration; the registry lock guards the set of live contexts. No operation
// holds both. A scan holds the registry lock only for its membership test.

#ifndef VXSAFE_ENGINE_SAFE_SEARCH_FILTER_ENGINE_H_
#define VXSAFE_ENGINE_SAFE_SEARCH_FILTER_ENGINE_H_

#include <atomic>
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
  vxplat::CriticalSection cs_;
};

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

  int32_t Init(const VxpeHostCallbacks* callbacks);
  int32_t Exit();
  CSafeSearchFilterContext* CreateContext(const VxpeContextParams* params);
  int32_t FreeContext(CSafeSearchFilterContext* context);
  int32_t Scan(CSafeSearchFilterContext* context, const VxpeScanInput* input,
               VxpeScanOutput* output);
  int32_t FreeOutput(CSafeSearchFilterContext* context, VxpeScanOutput* output);
  int32_t RefreshConfig();

  // The registry test of a scan: whether context is live; when it is and context_id is given,
  // its ContextId is read under the registry lock.
  bool IsRegistered(const CSafeSearchFilterContext* context, int32_t* context_id);

  // Calls the host's notification function (nothing before Init registered a record).
  void Notify(int32_t context_id, int32_t result_code);

 private:
  std::atomic<const VxpeHostCallbacks*> callbacks_{nullptr};
  CSafeSearchFilterConfig config_;
  CVxCriticalSection config_lock_;
  std::set<CSafeSearchFilterContext*> registry_;
  CVxCriticalSection registry_lock_;
};

// The one engine object of the library.
CSafeSearchFilterEngine& Engine();

#endif  // VXSAFE_ENGINE_SAFE_SEARCH_FILTER_ENGINE_H_
