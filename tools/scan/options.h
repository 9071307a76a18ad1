// vxsafe-scan's command line.

#ifndef VXSAFE_TOOLS_SCAN_OPTIONS_H_
#define VXSAFE_TOOLS_SCAN_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vxsafe::scan {

enum class Mode { kScan, kCheckRules, kInstallRules, kHelp, kVersion };

struct Options {
  Mode mode = Mode::kScan;
  bool urls = false;        // inputs hold one URL per line
  bool proxy_form = false;  // --urls: absolute-form request target
  std::string cookie;       // --urls: a Cookie header to send along
  bool json = false;        // one JSON object per request
  bool crlf = false;        // bare LF line ends of raw requests become CR LF
  bool trace = false;
  uint8_t trace_level = 0;
  uint32_t trace_flags = 0;
  std::string library;     // empty: the library that belongs to the tool
  std::string rules_file;  // --check-rules (empty: SsRule.ini beside the library), --install-rules
  std::vector<std::string> inputs;  // files; "-" is standard input; none: standard input
};

// Parses the arguments after the program name. False with *error (one line) for a usage error.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// The --help text.
const char* UsageText();

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_OPTIONS_H_
