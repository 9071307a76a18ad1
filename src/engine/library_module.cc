#include "engine/library_module.h"

#include <atomic>

#include "trace/trace.h"
#include "trace/trace_points.h"

namespace vxengine {

namespace {

// Written once at process attach, read by every scan that looks for the rule file.
constinit std::atomic<vxplat::ModuleHandle> g_module{nullptr};

}  // namespace

vxplat::ModuleHandle LibraryModule() { return g_module.load(std::memory_order_acquire); }

void SetLibraryModule(vxplat::ModuleHandle module) {
  g_module.store(module, std::memory_order_release);
}

void OnProcessAttach(vxplat::ModuleHandle module) {
  SetLibraryModule(module);
  vxtrace::TraceProviderInit();
  // Reaches a logger only if a controller enabled the provider while it registered.
  VXTRACE(kEntryProcessAttach);
}

void OnProcessDetach() {
  VXTRACE(kEntryProcessDetach);
  vxtrace::TraceProviderCleanup();
}

void OnUnknownEntryReason() { VXTRACE(kEntryUnknownReason); }

}  // namespace vxengine
