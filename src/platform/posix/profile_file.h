// Test seam of the private-profile file layer (profile_file.cc). Not for the engine.

#ifndef VXSAFE_PLATFORM_POSIX_PROFILE_FILE_H_
#define VXSAFE_PLATFORM_POSIX_PROFILE_FILE_H_

#include <sys/stat.h>

namespace vxsafe::platform::posix {

// Called on every stat result the cache validates with, before it is used: a test can make
// timestamps coarse, as file systems with a timestamp tick of a second (or a kernel tick) give
// them, so that two writes of the same size look alike. Null restores plain stat results.
using StatFilter = void (*)(struct stat* st);
void SetProfileStatFilterForTesting(StatFilter filter);

}  // namespace vxsafe::platform::posix

#endif  // VXSAFE_PLATFORM_POSIX_PROFILE_FILE_H_
