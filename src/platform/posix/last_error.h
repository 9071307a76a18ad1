// The thread's last error of the POSIX OS layer, and the translation of errno into the Windows
// error numbers that platform.h promises. Internal to libvxplatform.

#ifndef VXSAFE_PLATFORM_POSIX_LAST_ERROR_H_
#define VXSAFE_PLATFORM_POSIX_LAST_ERROR_H_

#include <cstdint>

namespace vxsafe::platform::posix {

void SetLastError(uint32_t error);

// The Windows error number for an errno value (ERROR_GEN_FAILURE for one without a match).
[[nodiscard]] uint32_t ErrorFromErrno(int errno_value);

}  // namespace vxsafe::platform::posix

#endif  // VXSAFE_PLATFORM_POSIX_LAST_ERROR_H_
