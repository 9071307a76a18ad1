// A look at a rule file as a host can take it without the engine: whether it can be opened and
// read, and its first bytes. Hosts use it to name why the engine gets no sites from the file
// (the engine itself only leaves every request unchanged); each host words the cause its own way.

#ifndef VXSAFE_TOOLS_HOST_RULE_FILE_LOOK_H_
#define VXSAFE_TOOLS_HOST_RULE_FILE_LOOK_H_

#include <cstddef>
#include <string>

namespace vxsafe::host {

enum class RuleFileCause {
  kNone,        // read; text holds its bytes (up to the limit)
  kCannotOpen,  // error holds errno
  kCannotRead,  // error holds errno
  kDirectory,
  kEmpty,
  kUtf16Be,  // starts with the UTF-16BE byte order mark, which the POSIX reader does not take
};

struct RuleFileLook {
  RuleFileCause cause = RuleFileCause::kNone;
  int error = 0;
  std::string text;
};

// Stats path, then reads at most max_bytes of it. kUtf16Be is reported on POSIX only (Windows'
// own reader takes such text).
RuleFileLook LookAtRuleFile(const std::string& path, size_t max_bytes);

}  // namespace vxsafe::host

#endif  // VXSAFE_TOOLS_HOST_RULE_FILE_LOOK_H_
