// The rule file loader: reads SsRule.ini into a SafeSearchRuleSet through the INI helpers.
//
// File format (see README.md, "The rule file"): [Configurations] Count; [Configuration%u] id,
// enable, type, HttpType, ApplyType; [Rule_<id>] Host, Paths ('|'-separated), Name, Value.
//
// Thread-safe: keeps no state; concurrent loads of the same file only read it.

#ifndef VXSAFE_RULES_RULE_LOADER_H_
#define VXSAFE_RULES_RULE_LOADER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_model.h"

// At most this many configurations are read, whatever "Count" says.
inline constexpr uint32_t kMaxRuleConfigurations = 4096;

// The name of the rule file, looked for in the library's own directory.
inline constexpr const char kRuleFileName[] = "SsRule.ini";

// Failure code of a load that ran out of memory (E_OUTOFMEMORY).
inline constexpr int32_t kRuleLoadOutOfMemory = static_cast<int32_t>(0x8007000Eu);

// The full path of the rule file: the library's directory + "SsRule.ini" (the bare name when
// the directory can't be found).
std::string RuleFilePath();

// Fills set (expected empty) from the rule file beside the library. 0 on success; on failure
// (memory ran out) a negative code and set is left empty.
int32_t LoadSafeSearchRules(SafeSearchRuleSet& set);

// The same from an explicit file path.
int32_t LoadSafeSearchRulesFromFile(const std::string& path, SafeSearchRuleSet& set);

// Splits a "Paths" value at '|': no '|' gives the whole text (also when empty); otherwise each
// maximal run without '|' is one pattern, empty runs are dropped.
std::vector<std::string> SplitPathPatterns(std::string_view paths);

#endif  // VXSAFE_RULES_RULE_LOADER_H_
