// The library entry of the engine on POSIX: the loader runs this static object's constructor
// when it loads the library and its destructor when it unloads it, in place of the process
// attach and detach notifications. The engine object is constructed before it (init_priority)
// and destroyed after it. VXSAFE_TRACE is read here, once, before the provider registers.

#include "engine/library_module.h"
#include "platform/posix/trace_from_environment.h"

namespace {

// An address inside the engine library: the module handle of the POSIX layer.
void LibraryAnchor() {}

struct LibraryEntry {
  // Nothing here throws (each function is noexcept), so nothing reaches the loader.
  LibraryEntry() noexcept {
    vxsafe::engine::StartTraceFromEnvironment();
    vxsafe::engine::OnProcessAttach(
        reinterpret_cast<vxsafe::platform::ModuleHandle>(&LibraryAnchor));
  }
  ~LibraryEntry() {
    vxsafe::engine::OnProcessDetach();
    vxsafe::engine::StopTraceFromEnvironment();
  }
  LibraryEntry(const LibraryEntry&) = delete;
  LibraryEntry& operator=(const LibraryEntry&) = delete;
};

LibraryEntry library_entry;

}  // namespace
