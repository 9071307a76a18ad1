// vxsafe-scan --check-rules, the part that asks the loaded library: the exports hand back no
// reading of the rule file, so the library is asked what it does with it. It is loaded with its
// trace provider enabled (POSIX: the trace of its rule load tells each configuration and rule
// it read), and for every site of the compiled-in reading one request per path pattern that the
// site's rule should rewrite is scanned with the library and with vxsafe-scan's compiled-in
// copy of the engine; where the two come out differently, or the trace tells another reading,
// the library reads the file differently.
//
// The library reads SsRule.ini beside itself: the probes run only when the checked file is that
// file, or, for a file about to be installed, with a private copy of the library beside a copy
// of the file in a directory of its own (removed afterwards). The checked file is never
// written or moved.

#ifndef VXSAFE_TOOLS_SCAN_RULE_PROBE_H_
#define VXSAFE_TOOLS_SCAN_RULE_PROBE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "rules/rule_model.h"

namespace vxsafe::scan {

// One site as the compiled-in reader read it, with the texts of its rule section.
struct ProbeSite {
  SafeSearchConfig config;
  const SafeSearchRuleConfig* rule = nullptr;
  std::string host;      // the Host text
  std::string paths;     // the Paths text
  bool filters = false;  // on, of a known HttpType, and a rule that can convert
};

// An error: the library reads the file differently.
struct ProbeFinding {
  size_t site = SIZE_MAX;  // the configuration index, SIZE_MAX for the file
  std::string text;
};

struct ProbeOutcome {
  std::vector<std::string> notes;  // lines for the report
  std::vector<ProbeFinding> findings;
};

enum class ProbeWith {
  kLibrary,      // the library itself, when rule_file is the file beside it
  kPrivateCopy,  // a copy of the library beside a copy of rule_file (a file to be installed)
};

// Probes the library at library with the checked rule file and the sites the compiled-in
// reader made of it.
ProbeOutcome ProbeLibrary(const std::string& library, const std::string& rule_file,
                          const std::vector<ProbeSite>& sites, ProbeWith with);

// The version the library's file name tells ("libVxsafeFlt.so.1.0.0", after its links), or
// empty: the exports tell none.
std::string LibraryVersion(const std::string& library);

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_RULE_PROBE_H_
