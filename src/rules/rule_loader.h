// The rule file loader: reads SsRule.ini into a SafeSearchRuleSet. A load reads every key from
// one snapshot of the file (platform/profile_snapshot.h), so that it sees one content: an edit
// of the file shows in the next load whole, never in the keys read after it.
//
// File format (see README.md, "The rule file"): [Configurations] Count; [Configuration%u] id,
// enable, type, HttpType, ApplyType; [Rule_<id>] Host, Paths ('|'-separated), Name, Value.
// A rule whose section or Host key is missing, whose Name is empty, or (HttpType 2) whose Name
// is no HTTP token or whose Value holds CR, LF or NUL is kept with its RuleDefect and a trace
// message; no site entry takes it.
//
// Thread-safe: keeps no state; concurrent loads only read.

#ifndef VXSAFE_RULES_RULE_LOADER_H_
#define VXSAFE_RULES_RULE_LOADER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile_snapshot.h"
#include "rules/rule_model.h"

namespace vxsafe::rules {

// At most this many configurations are read, whatever "Count" says.
inline constexpr uint32_t kMaxRuleConfigurations = 4096;

// The name of the rule file, looked for in the library's own directory.
inline constexpr const char kRuleFileName[] = "SsRule.ini";

// Failure code of a load that ran out of memory (E_OUTOFMEMORY).
inline constexpr int32_t kRuleLoadOutOfMemory = static_cast<int32_t>(0x8007000Eu);

// Where a caller's rule file lies, asked once for each load from it (the engine's: the file
// beside the library). The reference stays valid while the library is loaded. May throw
// std::bad_alloc.
using RuleFilePathSource = const std::string& (*)();

}  // namespace vxsafe::rules

// Appends to set (expected empty) every configuration of the rule file at path, in index
// order, and one rule record for each; at most kMaxRuleConfigurations of them, whatever
// "Count" says. A missing file, section or key gives the key's default: no failure. Returns 0;
// kRuleLoadOutOfMemory when memory ran out, and then set is left empty. The caller names the
// file: the loader knows nothing of where the library lies.
[[nodiscard]] int32_t LoadSafeSearchRules(const std::string& path, SafeSearchRuleSet& set) noexcept;

namespace vxsafe::rules {

// The same from a snapshot already taken of the file at path (path only goes to the trace
// points). A snapshot with generation 0 is one that memory ran out for: kRuleLoadOutOfMemory.
[[nodiscard]] int32_t LoadSafeSearchRulesFrom(const std::string& path,
                                              const vxsafe::platform::ProfileSnapshot& snapshot,
                                              SafeSearchRuleSet& set) noexcept;

// Splits a "Paths" value at '|': no '|' gives the whole text (also when empty); otherwise each
// maximal run without '|' is one pattern, empty runs are dropped.
std::vector<std::string> SplitPathPatterns(std::string_view paths);

}  // namespace vxsafe::rules

#endif  // VXSAFE_RULES_RULE_LOADER_H_
