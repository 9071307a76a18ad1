// The trace controller of the POSIX OS layer: the side of event tracing that the operating
// system and its tools play on Windows. A process that has loaded the engine (a host, a test,
// vxsafe-scan --trace) enables the engine's provider by its control GUID and receives every
// message the engine sends through a sink.
//
// Only the POSIX layer (libvxplatform.so) has it; on Windows a real trace session does this.
// Thread-safe: enable and disable may race with messages; the sink may be entered from many
// threads at once and must be thread-safe itself. Neither a sink nor a provider's callback may
// call the functions of this header (they run under its locks).

#ifndef VXSAFE_PLATFORM_TRACE_CONTROLLER_H_
#define VXSAFE_PLATFORM_TRACE_CONTROLLER_H_

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace vxsafe::platform {

// Receives one message: set GUID, number, the flags it was sent with and its arguments (the
// argument bytes are valid only during the call).
using TraceSink = void (*)(void* sink_context, const Guid& message_guid, uint16_t message_number,
                           uint32_t message_flags, const TraceArg* args, size_t arg_count);

// Enables the provider with control_guid for a logger of this controller, with a level and a
// flag word; messages go to sink (none are delivered while it is null). Every provider
// registered under control_guid has its callback called with request code 4 at once; one that
// registers later is called then. A second enable replaces the level, the flags and the sink
// and keeps the logger. Returns the callbacks' result (the first that is not 0, else 0), or 0
// when no provider is registered yet.
[[nodiscard]] VXPLAT_API uint32_t EnableTraceProvider(const Guid& control_guid, uint8_t level,
                                                      uint32_t flags, TraceSink sink,
                                                      void* sink_context);

// The same, but only while no logger of this controller has the provider enabled: a controller
// that came first keeps its logger. True when this call enabled the provider.
[[nodiscard]] VXPLAT_API bool TryEnableTraceProvider(const Guid& control_guid, uint8_t level,
                                                     uint32_t flags, TraceSink sink,
                                                     void* sink_context);

// Disables the provider: its callbacks get request code 5, the logger ends, and once this
// returns no message reaches the sink any more. Returns the callbacks' result, or 0 when no
// provider is registered.
[[nodiscard]] VXPLAT_API uint32_t DisableTraceProvider(const Guid& control_guid);

// Calls the registered provider's callback with an arbitrary request code and the enabled
// logger's buffer (a test of the callback's answer to unknown codes). Returns the callback's
// result, or kErrorInvalidParameter when no provider is registered under control_guid.
[[nodiscard]] VXPLAT_API uint32_t SendTraceControl(const Guid& control_guid, uint32_t request_code);

// Whether a provider is registered under control_guid right now.
VXPLAT_API bool IsTraceProviderRegistered(const Guid& control_guid);

// Number of TraceMessage calls made in this process so far, whatever their logger.
VXPLAT_API uint64_t TraceMessageCallCount();

}  // namespace vxsafe::platform

// EnableTraceProvider and DisableTraceProvider with C linkage, for a host that loads
// libvxplatform.so by file and looks its functions up by name (dlsym). A null control_guid
// gives kErrorInvalidParameter.
extern "C" {
[[nodiscard]] VXPLAT_API uint32_t
VxplatEnableTraceProvider(const vxsafe::platform::Guid* control_guid, uint8_t level, uint32_t flags,
                          vxsafe::platform::TraceSink sink, void* sink_context);
[[nodiscard]] VXPLAT_API uint32_t
VxplatDisableTraceProvider(const vxsafe::platform::Guid* control_guid);
}

#endif  // VXSAFE_PLATFORM_TRACE_CONTROLLER_H_
