// Why a rule file gives the engine no sites. The engine filters nothing with such a file and
// says so only in its trace; vxsafe-scan tells the user, once, with the cause.
//
// RuleLoadWatch follows the rule file beside the library as the engine sees it: through the
// OS layer's snapshot of the file (on POSIX the very cache the engine's scans use), so that a
// content the engine loads is loaded here too, once per content; a scan of an unchanged file
// costs one snapshot. The cause functions look at the file itself to name why.

#ifndef VXSAFE_TOOLS_SCAN_RULE_FILE_STATE_H_
#define VXSAFE_TOOLS_SCAN_RULE_FILE_STATE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace vxsafe::scan {

// What the engine makes of its rule file's current content.
struct RuleLoadState {
  bool seen = false;     // the file was looked at
  std::string path;      // the rule file's full path
  size_t configs = 0;    // configurations read
  bool refused = false;  // the engine refuses the whole file (empty id or type, a failed load)
  bool NoSites() const { return seen && (configs == 0 || refused); }
};

class RuleLoadWatch {
 public:
  explicit RuleLoadWatch(std::string path) { state_.path = std::move(path); }
  // The state for the file's content now (loaded again only when the content changed).
  const RuleLoadState& Current();

 private:
  RuleLoadState state_;
  uint64_t generation_ = 0;  // of the content state_ was made from
};

// Why the file at path holds no [Configurations] section as the engine reads it, as a clause
// such as "it is a directory", "cannot read it: Permission denied", "it is empty" or (POSIX)
// "it is UTF-16BE text, which the engine does not read"; empty when the text is read and simply
// has none.
std::string WhyNoConfigurations(const std::string& path);

// Why the file at path gives no sites (state.NoSites()), as one clause, e.g. "cannot open it:
// No such file or directory", "no [Configurations] section", "no Count key in
// [Configurations]", "[Configuration2] is missing although Count=3".
std::string WhyNoSites(const RuleLoadState& state);

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_RULE_FILE_STATE_H_
