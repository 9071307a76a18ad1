// vxsafe-scan: a command-line host of the VxsafeFlt engine. It loads the library at run time as
// a web-filtering host does and shows what the engine does to requests, decodes the engine's
// trace messages, and checks rule files. See UsageText() for the command line.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "host/engine_loader.h"
#include "scan/batch.h"
#include "scan/install_rules.h"
#include "scan/options.h"
#include "scan/rule_check.h"
#include "scan/rule_file_state.h"
#include "scan/trace_decoder.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <cstdlib>

#include "platform/trace_controller.h"
#include "scan/platform_trace.h"
#endif

namespace {

using namespace vxsafe::scan;

#if !defined(_WIN32)
std::mutex g_trace_mu;

// The controller's sink: every message of the engine, decoded to one line on stderr.
void TraceSink(void*, const vxsafe::platform::Guid& guid, uint16_t number, uint32_t,
               const vxsafe::platform::TraceArg* args, size_t arg_count) {
  try {
    const std::string line = TraceLine(guid, number, args, arg_count);
    std::lock_guard<std::mutex> lock(g_trace_mu);
    std::fwrite(line.data(), 1, line.size(), stderr);
  } catch (...) {
    // A message lost to a failed allocation must not take the tool down inside the engine.
  }
}
#endif

int Run(const std::vector<std::string>& args) {
  Options options;
  std::string error;
  if (!ParseOptions(args, &options, &error)) {
    std::fprintf(stderr, "vxsafe-scan: %s\n", error.c_str());
    return 2;
  }
  if (options.mode == Mode::kHelp) {
    std::fputs(UsageText(), stdout);
    return 0;
  }
  if (options.mode == Mode::kVersion) {
    std::printf("vxsafe-scan %s\n", VXSCAN_VERSION);
    return 0;
  }
  std::string library = options.library;
  if (library.empty()) {
    library = vxsafe::host::DefaultLibraryPath();
  } else {
    // A library named relative to the working directory is loaded from there, not searched
    // for on the loader's path.
    std::error_code ec;
    if (std::filesystem::exists(library, ec)) {
      std::filesystem::path abs = std::filesystem::absolute(library, ec);
      if (!ec) library = abs.lexically_normal().string();
    }
  }
  if (options.mode == Mode::kCheckRules) {
    std::string rules =
        options.rules_file.empty()
            ? vxsafe::host::JoinPath(vxsafe::host::DirectoryOf(library), "SsRule.ini")
            : options.rules_file;
    return RunRuleCheck(rules, library, stdout);
  }
  if (options.mode == Mode::kInstallRules) {
    return RunInstallRules(options.rules_file, library, stdout, stderr);
  }

  bool tracing = false;
  if (options.trace) {
#if defined(_WIN32)
    std::fprintf(stderr,
                 "vxsafe-scan: --trace is not available on Windows: enable the engine's trace "
                 "provider {EEABFAA1-93F4-445E-9FD7-BC28E3B7F12C} in a trace session of the "
                 "system instead; scanning without it\n");
#else
    // Enabled before the library is loaded, so that its attach message is seen too; the
    // library then leaves a VXSAFE_TRACE of the environment unused. No provider is there yet
    // to answer the enable.
    const char* environment_trace = std::getenv("VXSAFE_TRACE");
    if (environment_trace != nullptr && *environment_trace != '\0') {
      std::fprintf(stderr, "vxsafe-scan: note: VXSAFE_TRACE is not used: --trace is given\n");
    }
    (void)vxsafe::platform::EnableTraceProvider(ToPlatformGuid(kEngineControlGuid),
                                                options.trace_level, options.trace_flags,
                                                &TraceSink, nullptr);
    tracing = true;
#endif
  }

  int status = 0;
  {
    RuleLoadWatch rules(vxsafe::host::JoinPath(vxsafe::host::DirectoryOf(library), "SsRule.ini"));
    Batch batch(options, stdout, stderr);
    batch.WatchRules(&rules);
    if (!batch.Start(library, &error)) {
      std::fprintf(stderr, "vxsafe-scan: %s\n", error.c_str());
      status = 2;
    } else {
      if (options.inputs.empty()) {
        batch.ScanInput("-");
      } else {
        for (const std::string& input : options.inputs) batch.ScanInput(input);
      }
      batch.Finish();
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", batch.Summary().c_str());
      status = batch.counts().errors > 0 ? 1 : 0;
    }
  }
#if !defined(_WIN32)
  if (tracing) (void)vxsafe::platform::DisableTraceProvider(ToPlatformGuid(kEngineControlGuid));
#else
  (void)tracing;
#endif
  return status;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // Requests are bytes: no CR LF translation on the way in or out. Messages end in LF as on
  // POSIX, so that the output is the same on both.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vxsafe-scan: %s\n", e.what());
    return 2;
  }
}
