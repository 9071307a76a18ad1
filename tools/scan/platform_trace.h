// The engine's trace messages as the POSIX trace controller (platform/trace_controller.h)
// delivers them, decoded with the trace decoder: for the processes that act as controller.

#ifndef VXSAFE_TOOLS_SCAN_PLATFORM_TRACE_H_
#define VXSAFE_TOOLS_SCAN_PLATFORM_TRACE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/trace_decoder.h"

namespace vxsafe::scan {

inline vxsafe::platform::Guid ToPlatformGuid(const TraceGuid& g) {
  vxsafe::platform::Guid out{g.data1, g.data2, g.data3, {}};
  for (int i = 0; i < 8; ++i) out.data4[i] = g.data4[i];
  return out;
}

inline TraceGuid FromPlatformGuid(const vxsafe::platform::Guid& g) {
  TraceGuid out{g.data1, g.data2, g.data3, {}};
  for (int i = 0; i < 8; ++i) out.data4[i] = g.data4[i];
  return out;
}

// One message as one line of text, with the "trace: " mark and the line end that vxsafe-scan
// --trace and VXSAFE_TRACE write. Throws std::bad_alloc when memory runs out.
inline std::string TraceLine(const vxsafe::platform::Guid& set, uint16_t number,
                             const vxsafe::platform::TraceArg* args, size_t arg_count) {
  std::vector<TraceArgBytes> bytes(arg_count);
  for (size_t i = 0; i < arg_count; ++i) bytes[i] = {args[i].data, args[i].length};
  return "trace: " + DecodeTraceMessage(FromPlatformGuid(set), number, bytes.data(), arg_count) +
         "\n";
}

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_PLATFORM_TRACE_H_
