// vxsafe-scan --install-rules: a new rule file put in place beside the library safely. The
// engine reads SsRule.ini afresh on every scan, so a file edited in place takes effect half
// saved; this checks the new file as --check-rules does, refuses it on any error, and otherwise
// replaces the old one in one step: a temporary file in the same directory, written and
// flushed, then renamed over it. Scans see the old file or the new one, never a mix. When
// SsRule.ini is a symbolic link (as installed on Linux), the file it links to is replaced.

#ifndef VXSAFE_TOOLS_SCAN_INSTALL_RULES_H_
#define VXSAFE_TOOLS_SCAN_INSTALL_RULES_H_

#include <cstdio>
#include <string>

namespace vxsafe::scan {

// Installs the rule file at source as SsRule.ini in the library's directory. The check's report
// and what changed (sites added, removed, changed) go to out, failures to err. Returns the exit
// status: 0 installed, 1 refused or failed (the old file is then left as it was).
int RunInstallRules(const std::string& source, const std::string& library, std::FILE* out,
                    std::FILE* err);

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_INSTALL_RULES_H_
