// vxsafe-scan --check-rules: a rule file read with the tool's compiled-in copy of the engine's
// INI reader and rule loader, reported as the engine will see it, with a warning for each thing
// that silently disables filtering or surprises the file's author. The loaded library may be
// another build: where the file is the one it reads, it is asked too (rule_probe.h), and the
// report says which checks only the compiled-in reader made.
//
// Findings come in two grades. An error means the file would disable filtering (all of it, or
// every entry from some point of the walk on, or one site by a typo): the engine refuses the
// whole load, nothing is configured or enabled, or the loader passes a site over because its
// rule section, its Host key or its Name is missing. A warning is something the engine reads
// differently from what its author most likely meant: a host pattern that takes every website
// or never matches, a comment taken into a value, a key given twice, entries whose edits
// replace each other, a header rule that can't be written. A library that reads the file
// differently from the compiled-in reader is an error too.

#ifndef VXSAFE_TOOLS_SCAN_RULE_CHECK_H_
#define VXSAFE_TOOLS_SCAN_RULE_CHECK_H_

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "scan/rule_probe.h"

namespace vxsafe::scan {

// The layout of an INI text, as the engine's reader sees it: which sections and keys are
// there and on which line (1-based). Only names are taken; values are read by the engine's
// own reader.
struct IniKey {
  std::string name;
  size_t line = 0;
};
struct IniSection {
  std::string name;
  size_t line = 0;
  std::vector<IniKey> keys;
};
std::vector<IniSection> ListIniSections(std::string_view text);

// Checks the rule file at path and writes the report to out; the library at library is probed
// with it too (empty: none is) as with says (see rule_probe.h). Returns the exit status: 0 when
// the file filters (warnings or not), 1 when it would disable filtering (an error, a library
// that reads it differently, or a file that can't be read).
[[nodiscard]] int RunRuleCheck(const std::string& path, const std::string& library, std::FILE* out,
                               ProbeWith with = ProbeWith::kLibrary);

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_RULE_CHECK_H_
