// The library's own trace for a host that is no trace controller: VXSAFE_TRACE=LEVEL[:FLAGS]
// [@FILE] in the process's environment, read once when the library is loaded, enables the
// engine's provider for a logger of the library itself, which writes every message decoded,
// one line each (the text of vxsafe-scan --trace), to FILE (appended to) or to standard error.
//
// A controller that enabled the provider before the library was loaded keeps it: the setting is
// then not used. A setting that can't be used (bad syntax, a FILE that can't be opened) is
// reported once on standard error and traces nothing. A failed write is ignored: tracing never
// changes what a scan does.

#ifndef VXSAFE_PLATFORM_POSIX_TRACE_FROM_ENVIRONMENT_H_
#define VXSAFE_PLATFORM_POSIX_TRACE_FROM_ENVIRONMENT_H_

namespace vxsafe::engine {

// At load, before the provider is registered (so that its first message is seen).
void StartTraceFromEnvironment() noexcept;

// At unload, after the provider is unregistered: ends the logger and closes FILE.
void StopTraceFromEnvironment() noexcept;

}  // namespace vxsafe::engine

#endif  // VXSAFE_PLATFORM_POSIX_TRACE_FROM_ENVIRONMENT_H_
