// For tests of the POSIX layer's rule-file cache on a file system whose timestamps count whole
// seconds: the stat filter that cuts a file's own stamps so, and a guard that holds it for a
// scope. POSIX only.

#ifndef VXSAFE_TESTS_SUPPORT_WHOLE_SECOND_STAMPS_H_
#define VXSAFE_TESTS_SUPPORT_WHOLE_SECOND_STAMPS_H_

#include <sys/stat.h>

#include "platform/posix/profile_file.h"

namespace vxsafe::test {

// The modification and change times cut to whole seconds, as such a file system keeps them.
inline void WholeSecondStamps(struct stat* st) {
  st->st_mtim.tv_nsec = 0;
  st->st_ctim.tv_nsec = 0;
}

// WholeSecondStamps from construction to destruction: the filter goes again also when an
// assertion ends a test early, so that no later test reads through it.
class WholeSecondStampsScope {
 public:
  WholeSecondStampsScope() { platform::posix::SetProfileStatFilterForTesting(&WholeSecondStamps); }
  WholeSecondStampsScope(const WholeSecondStampsScope&) = delete;
  WholeSecondStampsScope& operator=(const WholeSecondStampsScope&) = delete;
  ~WholeSecondStampsScope() { platform::posix::SetProfileStatFilterForTesting(nullptr); }
};

}  // namespace vxsafe::test

#endif  // VXSAFE_TESTS_SUPPORT_WHOLE_SECOND_STAMPS_H_
