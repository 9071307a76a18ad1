// The library's own module handle, stored by the library entry at process attach and used to
// find the directory of the library file (where SsRule.ini lies), and that file's path.

#ifndef VXSAFE_ENGINE_LIBRARY_MODULE_H_
#define VXSAFE_ENGINE_LIBRARY_MODULE_H_

#include <string>

#include "platform/platform.h"

namespace vxsafe::engine {

// Null until SetLibraryModule. Thread-safe (atomic).
vxsafe::platform::ModuleHandle LibraryModule();
void SetLibraryModule(vxsafe::platform::ModuleHandle module);

// The full path of the rule file: the library's directory + "SsRule.ini" (the bare name when
// the directory can't be found). The path found for a module is kept: the reference stays
// valid while the library is loaded. Throws std::bad_alloc when memory runs out. What the
// engine hands the converter as its rule file (rules/rule_loader.h: RuleFilePathSource).
const std::string& RuleFilePath();

// Called by the platform's library entry (DllMain on Windows, a static initialiser on POSIX).
// Attach stores the module handle and registers the trace provider; detach unregisters it.
// They throw nothing (a provider that can't register traces nothing), so the entry needs no
// handler of its own: nothing reaches the loader.
void OnProcessAttach(vxsafe::platform::ModuleHandle module) noexcept;
void OnProcessDetach() noexcept;
// Any reason other than process/thread attach/detach (traced only).
void OnUnknownEntryReason() noexcept;

}  // namespace vxsafe::engine

#endif  // VXSAFE_ENGINE_LIBRARY_MODULE_H_
