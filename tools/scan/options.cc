/*
 * Parses the command line and builds the --help text from one table, kOptions, so that an option's
 * behaviour and its description stay in one row. ParseOptions splits each argument into name and
 * value, finds the row, fetches a value as the row's Takes says, and calls its apply function,
 * which writes into Options through ParseState. Combinations of options are checked only after the
 * loop, so the order of the arguments doesn't matter to those checks. UsageText walks the same
 * table once per help section.
 */
#include "scan/options.h"

#include <string_view>

#include "scan/trace_decoder.h"

namespace vxsafe::scan {

namespace {

// What an option does with the text after it.
enum class Takes {
  kNothing,        // "--name=x" is an error
  kValue,          // "--name=x" or "--name x"
  kAttached,       // optional, "--name=x" only
  kAttachedOrNext  // optional, "--name=x" or a following argument that is no option
};

struct ParseState {
  Options* options;
  // Kept apart from the text because "--cookie=" gives an empty cookie: the check for a missing
  // --urls must still see that the option was used.
  bool cookie_given = false;
};

// One option: its name, what it takes, what it sets, and where and how --help shows it.
struct OptionSpec {
  const char* name;
  Takes takes;
  // value is empty when an optional value was not given (has_value tells the two apart).
  bool (*apply)(const std::string& value, bool has_value, ParseState* state, std::string* error);
  const char* section;  // the --help section that lists it; nullptr: not listed
  const char* label;    // the option as --help shows it
  const char* help;     // its lines in --help, without their indent
};

// The defaults are set before the argument is looked at, so "--trace" and "--trace=" both end with
// level and flags at their defaults.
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

// Serves both -h and --help. ParseOptions returns right after it, so the remaining arguments are
// not looked at.
bool ShowHelp(const std::string&, bool, ParseState* state, std::string*) {
  state->options->mode = Mode::kHelp;
  return true;
}

// kOptions and kHelpSections must both use these constants: BuildUsageText matches an option to
// its section by comparing pointers, and a separate literal with the same text may have another
// address.
constexpr const char* kInputs = "Inputs";
constexpr const char* kOutput = "Output (standard output)";
constexpr const char* kEngine = "Engine";
constexpr const char* kRuleFiles = "Rule files";

// Row order is the order within a help section. A row with a section needs a label and help text
// too, since AppendOptionHelp reads both; rows with a null section are accepted on the command
// line but not listed. The lambdas capture nothing, which is what lets them convert to the plain
// function pointer in apply.
const OptionSpec kOptions[] = {
    {"-h", Takes::kAttached, ShowHelp, nullptr, nullptr, nullptr},
    {"--help", Takes::kAttached, ShowHelp, nullptr, nullptr, nullptr},
    {"--version", Takes::kAttached,
     [](const std::string&, bool, ParseState* s, std::string*) {
       s->options->mode = Mode::kVersion;
       return true;
     },
     nullptr, nullptr, nullptr},
    {"--urls", Takes::kNothing,
     [](const std::string&, bool, ParseState* s, std::string*) {
       s->options->urls = true;
       return true;
     },
     kInputs, "--urls",
     "the inputs hold one URL per line (blank lines and lines starting with\n"
     "'#' are skipped); each becomes \"GET <path> HTTP/1.1\" with a Host header"},
    {"--proxy-form", Takes::kNothing,
     [](const std::string&, bool, ParseState* s, std::string*) {
       s->options->proxy_form = true;
       return true;
     },
     kInputs, "--proxy-form",
     "with --urls: the absolute URL is the request target (as sent to a proxy)"},
    {"--cookie", Takes::kValue,
     [](const std::string& value, bool, ParseState* s, std::string*) {
       s->options->cookie = value;
       s->cookie_given = true;
       return true;
     },
     kInputs, "--cookie TEXT", "with --urls: send \"Cookie: TEXT\" along (to try cookie rules)"},
    {"--crlf", Takes::kNothing,
     [](const std::string&, bool, ParseState* s, std::string*) {
       s->options->crlf = true;
       return true;
     },
     kInputs, "--crlf",
     "turn bare LF line ends of raw requests into CR LF first (the engine\n"
     "reads either; this sends every request with CR LF line ends)"},
    {"--json", Takes::kNothing,
     [](const std::string&, bool, ParseState* s, std::string*) {
       s->options->json = true;
       return true;
     },
     kOutput, "--json",
     "one JSON object per request and line instead: \"input\", \"status\"\n"
     "(\"rewritten\", \"unchanged\" or \"error\"), \"request\" (the rewritten request),\n"
     "with --urls \"url\", \"rewritten_url\", \"cookie\" (when it changed) and\n"
     "\"header_lines\" (the lines a rule set), and\n"
     "\"error\" for a failure"},
    {"--library", Takes::kValue,
     [](const std::string& value, bool, ParseState* s, std::string* error) {
       // Takes::kValue guarantees that a value was given, not that it has text: "--library="
       // arrives here empty.
       if (value.empty()) {
         *error = "--library needs a path";
         return false;
       }
       s->options->library = value;
       return true;
     },
     kEngine, "--library PATH",
     "the engine library to load (default: the one beside this tool, or in\n"
     "the library directory of the installation it belongs to)"},
    {"--trace", Takes::kAttached,
     [](const std::string& value, bool, ParseState* s, std::string* error) {
       return ParseTrace(value, s->options, error);
     },
     kEngine, "--trace[=LEVEL[:FLAGS]]",
     "enable the engine's trace provider before the library is loaded and\n"
     "print every message decoded to standard error (default level 5, flags\n"
     "0x40008; levels 2 error, 4 info, 5 verbose). POSIX builds only.\n"
     "Any host gets the same lines without code from the environment:\n"
     "VXSAFE_TRACE=LEVEL[:FLAGS][@FILE] (standard error when no FILE)."},
    {"--check-rules", Takes::kAttachedOrNext,
     [](const std::string& value, bool has_value, ParseState* s, std::string*) {
       s->options->mode = Mode::kCheckRules;
       // Without a value rules_file is not touched. An empty one, as from "--check-rules=", makes
       // main use SsRule.ini beside the library.
       if (has_value) s->options->rules_file = value;
       return true;
     },
     kRuleFiles, "--check-rules [RULEFILE]",
     "read a rule file (default: SsRule.ini beside the library) with this\n"
     "tool's compiled-in copy of the engine's reader and loader, report\n"
     "configurations and rules as the engine sees them, and warn about what\n"
     "disables filtering or surprises; when it is the file the library reads,\n"
     "probe the library with it too (its traced reading, and one request per\n"
     "path pattern of each site): a library that reads it differently is an\n"
     "error"},
    {"--install-rules", Takes::kValue,
     [](const std::string& value, bool, ParseState* s, std::string* error) {
       // Unlike --check-rules this has no default file, so "--install-rules=" is refused.
       if (value.empty()) {
         *error = "--install-rules needs a rule file";
         return false;
       }
       s->options->mode = Mode::kInstallRules;
       s->options->rules_file = value;
       return true;
     },
     kRuleFiles, "--install-rules RULEFILE",
     "check RULEFILE as --check-rules does (probing a private copy of the\n"
     "library beside a copy of RULEFILE); on no error put it in place as\n"
     "SsRule.ini beside the library in one step (a temporary file in the same\n"
     "directory, flushed, renamed over the old one) and show the sites added,\n"
     "removed and changed; on an error leave the old file as it is"},
};

// Matches whole names only, so an abbreviation such as "--lib" is unknown. The result points into
// the static table and stays valid; null means no such row.
const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& o : kOptions) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// The usages of the modes and what the tool is, before the sections.
constexpr const char* kUsageHead = R"(usage: vxsafe-scan [OPTIONS] [FILE...]
       vxsafe-scan --urls [--proxy-form] [--cookie TEXT] [OPTIONS] [FILE...]
       vxsafe-scan --check-rules [RULEFILE] [--library PATH]
       vxsafe-scan --install-rules RULEFILE [--library PATH]
       vxsafe-scan --version

Loads the VxsafeFlt engine as a web-filtering host does and shows what it does to requests.
)";

// A --help section: its title, the text before and after its options (kOptions in order).
struct HelpSection {
  // Also the key that options are matched by, so it has to be one of the section constants above.
  const char* title;
  const char* before;
  const char* after;
};

const HelpSection kHelpSections[] = {
    {kInputs,
     R"(  FILE...            each file is one raw HTTP request, scanned byte for byte
  (no FILE, or -)    standard input: a stream of raw requests; a GET request ends at the
                     empty line after its headers, another method with Content-Length takes
                     its body too
)",
     ""},
    {kOutput,
     R"(  for each request "== WHERE: unchanged", or "== WHERE: rewritten" followed by the rewritten
  request; with --urls one line "unchanged: URL" or "rewritten: NEW-URL", followed by
  (Cookie: NEW-COOKIE) when the cookie changed and (Name: Value) for each header line set
)",
     R"(
  At the end a summary goes to standard error (requests, rewritten, unchanged, errors, and for
  a batch of 1000 scans or more the scans per second of engine time); on a terminal a long
  batch shows its progress there. When the engine's rule file gives it no sites, so that every
  request passes unchanged, a note says so once with the cause, and the summary counts the
  requests scanned so.
)"},
    {kEngine, "", ""},
    {kRuleFiles, "", ""},
};

constexpr const char* kUsageTail = R"(Exit status
  0 everything was scanned (or the rule file filters, or was installed); 1 an input failed, a
  scan failed, or the rule file would disable filtering or the library reads it differently
  (and was not installed); 2 bad usage, or the library can't be used.
)";

// "  LABEL              first line" (the label on a line of its own when it is too long for
// the column), then each further line of the help under the first.
void AppendOptionHelp(const OptionSpec& o, std::string* text) {
  // Width of the label column: help text starts after 21 characters, both on the first line and on
  // the indented ones.
  constexpr size_t kColumn = 21;
  const std::string indent(kColumn, ' ');
  std::string row = "  " + std::string(o.label);
  // The 2 keeps at least two spaces between label and help, so a label of up to 17 characters
  // shares the line. "--library PATH" makes a row of 16 and is padded to 21; "--check-rules
  // [RULEFILE]" makes 26 and goes on its own line.
  if (row.size() + 2 <= kColumn) {
    row.resize(kColumn, ' ');
  } else {
    // Ending the row with the indent lets the loop below append the first help line in the same
    // way in both cases.
    row += "\n" + indent;
  }
  std::string_view help = o.help;
  bool first = true;
  while (!help.empty()) {
    size_t end = help.find('\n');
    std::string_view line = help.substr(0, end);
    *text += (first ? row : indent) + std::string(line) + "\n";
    first = false;
    // The last line has no line feed after it, so end is npos; the empty view then ends the loop.
    // Without this case end + 1 would wrap to 0 and the same line would repeat forever.
    help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
  }
}

std::string BuildUsageText() {
  std::string text = kUsageHead;
  for (const HelpSection& section : kHelpSections) {
    text += '\n';
    text += section.title;
    text += '\n';
    text += section.before;
    for (const OptionSpec& o : kOptions) {
      // A pointer comparison. Rows with a null section match no title, which keeps -h, --help and
      // --version out of the sections.
      if (o.section == section.title) AppendOptionHelp(o, &text);
    }
    text += section.after;
  }
  return text + "\n" + kUsageTail;
}

}  // namespace

// Starts from fresh Options, so nothing of an earlier call remains. On false *error is set and
// *options may be partly filled, so the caller should use only the message.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  *options = Options();
  ParseState state{options};
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" stands for standard input and counts as an input, as does an empty argument;
    // a.empty() has to be tested before a[0] is read as an option's first character.
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      options->inputs.push_back(a);
      continue;
    }
    // "--name=value" or "--name value" for the options that take one.
    std::string name = a;
    std::string value;
    bool has_value = false;
    // Only the first '=' splits, so a value may contain more of them: "--cookie=a=b" gives the
    // name --cookie and the value a=b.
    size_t eq = a.find('=');
    // Only names with two dashes are split; "-h=x" stays whole and is then reported as unknown.
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      has_value = true;
    }
    const OptionSpec* option = FindOption(name);
    // Has no row in kOptions, so it must be handled before the null test below. Everything after
    // it is an input, even a file name that starts with a dash.
    if (name == "--") {  // "--=x" too, as ever
      options_done = true;
      continue;
    }
    if (option == nullptr) {
      *error = "unknown option " + a + " (see --help)";
      return false;
    }
    switch (option->takes) {
      case Takes::kNothing:
        // has_value rather than the text decides, so "--json=" is refused although its value is
        // empty.
        if (has_value) {
          *error = name + " takes no value";
          return false;
        }
        break;
      case Takes::kValue:
        if (!has_value) {
          if (i + 1 >= args.size()) {
            *error = name + " needs a value";
            return false;
          }
          // Takes the next argument whatever it looks like: "--cookie --json" sets the cookie to
          // "--json". Advancing i keeps the loop from reading that argument again.
          value = args[++i];
          has_value = true;
        }
        break;
      // Doesn't reach for the next argument: in "--trace 5" the 5 becomes an input file, and a
      // level has to be written as "--trace=5".
      case Takes::kAttached:
        break;
      case Takes::kAttachedOrNext:
        // "--check-rules my.ini" takes the file, while in "--check-rules --library p" the dash
        // shows that no file was given. A lone "-" isn't taken either; it becomes an input and is
        // refused after the loop.
        if (!has_value && i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') {
          value = args[++i];
          has_value = true;
        }
        break;
    }
    if (!option->apply(value, has_value, &state, error)) return false;
    // Stops at once, skipping later arguments and the combination checks below: "--help --bogus"
    // shows the help, while "--bogus --help" has already failed.
    if (options->mode == Mode::kHelp || options->mode == Mode::kVersion) return true;
  }
  if (options->mode == Mode::kCheckRules || options->mode == Mode::kInstallRules) {
    const char* mode = options->mode == Mode::kCheckRules ? "--check-rules" : "--install-rules";
    // A second file name ends up here: "--check-rules a.ini b.ini" takes a.ini as the rule file
    // and leaves b.ini among the inputs.
    if (!options->inputs.empty()) {
      *error = std::string(mode) + " takes one rule file, not " + options->inputs.front();
      return false;
    }
    // --proxy-form and --cookie need no mention: past this test urls is false in these modes, so
    // the next check refuses them.
    if (options->urls || options->json || options->trace || options->crlf) {
      *error = std::string(mode) +
               " reads a rule file only; --urls, --json, --crlf and --trace don't apply";
      return false;
    }
  }
  // Tests cookie_given instead of the cookie's text, so an empty cookie without --urls is an error
  // as well.
  if (!options->urls && (options->proxy_form || state.cookie_given)) {
    *error = "--proxy-form and --cookie go with --urls";
    return false;
  }
  if (options->urls && options->crlf) {
    *error = "--crlf is for raw requests; --urls forms CR LF requests itself";
    return false;
  }
  return true;
}

// Built at the first call and kept in a static, so the returned pointer stays valid after the
// function returns and the caller doesn't free it.
const char* UsageText() {
  static const std::string text = BuildUsageText();
  return text.c_str();
}

}  // namespace vxsafe::scan
