// The ASCII form of an internationalised host name, as browsers send it: each label with
// letters beyond ASCII becomes "xn--" followed by its punycode encoding. For the rule check's
// advice only: letters are not case-mapped or normalised beyond ASCII lowering.

#ifndef VXSAFE_TOOLS_SCAN_PUNYCODE_H_
#define VXSAFE_TOOLS_SCAN_PUNYCODE_H_

#include <string>
#include <string_view>

namespace vxsafe::scan {

// host in UTF-8, labels separated by '.'. Empty when host is no valid UTF-8, or when a label
// that needs encoding holds a '*' (a wildcard has no encoded form).
std::string PunycodeHost(std::string_view host);

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_PUNYCODE_H_
