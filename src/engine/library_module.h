// The library's own module handle, stored by the library entry at process attach and used to
// find the directory of the library file (where SsRule.ini lies).

#ifndef VXSAFE_ENGINE_LIBRARY_MODULE_H_
#define VXSAFE_ENGINE_LIBRARY_MODULE_H_

#include "platform/platform.h"

namespace vxengine {

// Null until SetLibraryModule. Thread-safe (atomic).
vxplat::ModuleHandle LibraryModule();
void SetLibraryModule(vxplat::ModuleHandle module);

// Called by the platform's library entry (DllMain on Windows, a static initialiser on POSIX).
// Attach stores the module handle and registers the trace provider; detach unregisters it.
void OnProcessAttach(vxplat::ModuleHandle module);
void OnProcessDetach();
// Any reason other than process/thread attach/detach (traced only).
void OnUnknownEntryReason();

}  // namespace vxengine

#endif  // VXSAFE_ENGINE_LIBRARY_MODULE_H_
