#include "scan/options.h"

#include "scan/trace_decoder.h"

namespace vxscan {

namespace {

bool ParseTrace(const std::string& arg, Options* options, std::string* error) {
  options->trace = true;
  options->trace_level = kDefaultTraceLevel;
  options->trace_flags = kDefaultTraceFlags;
  if (arg.empty()) return true;
  if (!ParseTraceSetting(arg, &options->trace_level, &options->trace_flags, error)) {
    *error = "--trace: " + *error;
    return false;
  }
  return true;
}

}  // namespace

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  *options = Options();
  bool cookie_given = false;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      options->inputs.push_back(a);
      continue;
    }
    // "--name=value" or "--name value" for the options that take one.
    std::string name = a;
    std::string value;
    bool has_value = false;
    size_t eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    auto take_value = [&]() -> bool {
      if (has_value) return true;
      if (i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    auto no_value = [&]() -> bool {
      if (has_value) *error = name + " takes no value";
      return !has_value;
    };
    if (name == "--") {
      options_done = true;
    } else if (name == "-h" || name == "--help") {
      options->mode = Mode::kHelp;
      return true;
    } else if (name == "--version") {
      options->mode = Mode::kVersion;
      return true;
    } else if (name == "--urls") {
      if (!no_value()) return false;
      options->urls = true;
    } else if (name == "--proxy-form") {
      if (!no_value()) return false;
      options->proxy_form = true;
    } else if (name == "--cookie") {
      if (!take_value()) return false;
      options->cookie = value;
      cookie_given = true;
    } else if (name == "--json") {
      if (!no_value()) return false;
      options->json = true;
    } else if (name == "--crlf") {
      if (!no_value()) return false;
      options->crlf = true;
    } else if (name == "--trace") {
      if (!ParseTrace(value, options, error)) return false;
    } else if (name == "--library") {
      if (!take_value()) return false;
      if (value.empty()) {
        *error = "--library needs a path";
        return false;
      }
      options->library = value;
    } else if (name == "--check-rules") {
      options->mode = Mode::kCheckRules;
      // The file is optional: "--check-rules=FILE", or a following argument that is no option.
      if (has_value) {
        options->rules_file = value;
      } else if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
        options->rules_file = args[++i];
      }
    } else if (name == "--install-rules") {
      if (!take_value()) return false;
      if (value.empty()) {
        *error = "--install-rules needs a rule file";
        return false;
      }
      options->mode = Mode::kInstallRules;
      options->rules_file = value;
    } else {
      *error = "unknown option " + a + " (see --help)";
      return false;
    }
  }
  if (options->mode == Mode::kCheckRules || options->mode == Mode::kInstallRules) {
    const char* mode = options->mode == Mode::kCheckRules ? "--check-rules" : "--install-rules";
    if (!options->inputs.empty()) {
      *error = std::string(mode) + " takes one rule file, not " + options->inputs.front();
      return false;
    }
    if (options->urls || options->json || options->trace || options->crlf) {
      *error = std::string(mode) +
               " reads a rule file only; --urls, --json, --crlf and --trace don't apply";
      return false;
    }
  }
  if (!options->urls && (options->proxy_form || cookie_given)) {
    *error = "--proxy-form and --cookie go with --urls";
    return false;
  }
  if (options->urls && options->crlf) {
    *error = "--crlf is for raw requests; --urls forms CR LF requests itself";
    return false;
  }
  return true;
}

const char* UsageText() {
  return R"(usage: vxsafe-scan [OPTIONS] [FILE...]
       vxsafe-scan --urls [--proxy-form] [--cookie TEXT] [OPTIONS] [FILE...]
       vxsafe-scan --check-rules [RULEFILE] [--library PATH]
       vxsafe-scan --install-rules RULEFILE [--library PATH]
       vxsafe-scan --version

Loads the VxsafeFlt engine as a web-filtering host does and shows what it does to requests.

Inputs
  FILE...            each file is one raw HTTP request, scanned byte for byte
  (no FILE, or -)    standard input: a stream of raw requests; a GET request ends at the
                     empty line after its headers, another method with Content-Length takes
                     its body too
  --urls             the inputs hold one URL per line (blank lines and lines starting with
                     '#' are skipped); each becomes "GET <path> HTTP/1.1" with a Host header
  --proxy-form       with --urls: the absolute URL is the request target (as sent to a proxy)
  --cookie TEXT      with --urls: send "Cookie: TEXT" along (to try cookie rules)
  --crlf             turn bare LF line ends of raw requests into CR LF first (the engine
                     reads either; this sends every request with CR LF line ends)

Output (standard output)
  for each request "== WHERE: unchanged", or "== WHERE: rewritten" followed by the rewritten
  request; with --urls one line "unchanged: URL" or "rewritten: NEW-URL"
  --json             one JSON object per request and line instead: "input", "status"
                     ("rewritten", "unchanged" or "error"), "request" (the rewritten request),
                     with --urls "url", "rewritten_url" and "cookie" (when it changed), and
                     "error" for a failure

  At the end a summary goes to standard error (requests, rewritten, unchanged, errors, and for
  a batch of 1000 scans or more the scans per second of engine time); on a terminal a long
  batch shows its progress there. When the engine's rule file gives it no sites, so that every
  request passes unchanged, a note says so once with the cause, and the summary counts the
  requests scanned so.

Engine
  --library PATH     the engine library to load (default: the one beside this tool, or in
                     the library directory of the installation it belongs to)
  --trace[=LEVEL[:FLAGS]]
                     enable the engine's trace provider before the library is loaded and
                     print every message decoded to standard error (default level 5, flags
                     0x40008; levels 2 error, 4 info, 5 verbose). POSIX builds only.
                     Any host gets the same lines without code from the environment:
                     VXSAFE_TRACE=LEVEL[:FLAGS][@FILE] (standard error when no FILE).

Rule files
  --check-rules [RULEFILE]
                     read a rule file (default: SsRule.ini beside the library) with the
                     engine's own reader and loader, report configurations and rules as the
                     engine sees them, and warn about what disables filtering or surprises
  --install-rules RULEFILE
                     check RULEFILE as --check-rules does; on no error put it in place as
                     SsRule.ini beside the library in one step (a temporary file in the same
                     directory, flushed, renamed over the old one) and show the sites added,
                     removed and changed; on an error leave the old file as it is

Exit status
  0 everything was scanned (or the rule file filters, or was installed); 1 an input failed, a
  scan failed, or the rule file would disable filtering (and was not installed); 2 bad usage,
  or the library can't be used.
)";
}

}  // namespace vxscan
