#include "engine/library_module.h"

#include <atomic>
#include <forward_list>
#include <mutex>
#include <string>
#include <utility>

#include "common/srclib/VxComn_String.h"
#include "rules/rule_loader.h"
#include "trace/trace.h"
#include "trace/trace_points.h"

using vxsafe::rules::kRuleFileName;

namespace vxsafe::engine {

namespace {

// Written once at process attach, read by every scan that looks for the rule file.
constinit std::atomic<vxsafe::platform::ModuleHandle> g_module{nullptr};

// The rule file's path per module handle, found once: the library file doesn't move while it
// is loaded, and finding it asks the dynamic loader (under its lock) for the file's name. The
// entries live as long as the library; a scan reads the latest without a lock.
struct PathEntry {
  vxsafe::platform::ModuleHandle module;
  std::string path;
};

std::mutex g_path_mu;
std::forward_list<PathEntry> g_paths;  // under g_path_mu; never shrinks
std::atomic<const PathEntry*> g_latest_path{nullptr};

}  // namespace

vxsafe::platform::ModuleHandle LibraryModule() { return g_module.load(std::memory_order_acquire); }

void SetLibraryModule(vxsafe::platform::ModuleHandle module) {
  g_module.store(module, std::memory_order_release);
}

const std::string& RuleFilePath() {
  const vxsafe::platform::ModuleHandle module = LibraryModule();
  const PathEntry* latest = g_latest_path.load(std::memory_order_acquire);
  if (latest != nullptr && latest->module == module) return latest->path;
  const std::string dir = VxCommon::GetModuleDirectory(module);
  std::string path = dir + kRuleFileName;
  std::lock_guard lock(g_path_mu);
  const PathEntry* entry = nullptr;
  for (const PathEntry& e : g_paths) {
    if (e.module == module && e.path == path) entry = &e;
  }
  if (entry == nullptr) entry = &g_paths.emplace_front(PathEntry{module, std::move(path)});
  // A directory that could not be found is not taken as the module's: the next load asks again.
  if (!dir.empty()) g_latest_path.store(entry, std::memory_order_release);
  return entry->path;
}

void OnProcessAttach(vxsafe::platform::ModuleHandle module) noexcept {
  SetLibraryModule(module);
  vxsafe::trace::TraceProviderInit();
  // Reaches a logger only if a controller enabled the provider while it registered.
  VXTRACE(kEntryProcessAttach);
}

void OnProcessDetach() noexcept {
  VXTRACE(kEntryProcessDetach);
  vxsafe::trace::TraceProviderCleanup();
}

void OnUnknownEntryReason() noexcept { VXTRACE(kEntryUnknownReason); }

}  // namespace vxsafe::engine
