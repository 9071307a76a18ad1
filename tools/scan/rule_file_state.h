// Why a rule file gives the engine no sites. The engine filters nothing with such a file and
// says so only in its trace; vxsafe-scan tells the user, once, with the cause.
//
// RuleLoadWatch follows the engine's rule-file messages (a load: its path and each
// configuration read; a refusal of the whole file) and knows, after each scan, what the
// engine's latest load gave. The cause functions look at the file itself to name why.

#ifndef VXSAFE_TOOLS_SCAN_RULE_FILE_STATE_H_
#define VXSAFE_TOOLS_SCAN_RULE_FILE_STATE_H_

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "scan/trace_decoder.h"

namespace vxscan {

// What the engine made of its rule file at its latest load.
struct RuleLoadState {
  bool seen = false;     // a load was seen at all
  std::string path;      // the rule file's full path, as the engine formed it
  size_t configs = 0;    // configurations read
  bool refused = false;  // the engine refused the whole file (empty id or type, a failed load)
  bool NoSites() const { return seen && (configs == 0 || refused); }
};

class RuleLoadWatch {
 public:
  // Whether a message is one OnMessage takes note of (a cheap test, for the sink of every
  // message the engine sends).
  static bool Wants(const TraceGuid& set, uint16_t number);
  // One trace message of the engine (any message; those of no interest are passed over).
  void OnMessage(const TraceGuid& set, uint16_t number, const TraceArgBytes* args,
                 size_t arg_count);
  // Without a trace of the engine (Windows, or the trace left to VXSAFE_TRACE): the state the
  // engine's loader gives for the file at path, read by this process.
  void LoadItself(const std::string& path);
  RuleLoadState State() const;

  // The level and the flag bit its messages need.
  static constexpr uint8_t kLevel = 4;
  static constexpr uint32_t kFlags = 0x00040000;

 private:
  mutable std::mutex mu_;  // messages may arrive on any thread
  RuleLoadState state_;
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

}  // namespace vxscan

#endif  // VXSAFE_TOOLS_SCAN_RULE_FILE_STATE_H_
