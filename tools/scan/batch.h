// A batch of scans: the engine driven as a host drives it. Start loads the library, registers
// the notification function and creates one context; each input is scanned request by request
// and every output is freed; Finish frees the context, calls VxpeExit and unloads the library.
// The per-request results go to `out` (text or JSON lines), errors and the summary to `err`.
//
// Single-threaded: one batch scans on the calling thread.

#ifndef VXSAFE_TOOLS_SCAN_BATCH_H_
#define VXSAFE_TOOLS_SCAN_BATCH_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "host/engine_loader.h"
#include "scan/options.h"
#include "scan/request_inputs.h"
#include "scan/rule_file_state.h"

namespace vxsafe::scan {

struct BatchCounts {
  size_t requests = 0;  // every request tried: rewritten + unchanged + failed
  size_t rewritten = 0;
  size_t unchanged = 0;
  size_t errors = 0;          // failed requests and inputs that could not be read
  size_t no_sites = 0;        // requests scanned while the rule file gave the engine no sites
  double engine_seconds = 0;  // time spent in VxpeScan and VxpeFreeOutput
};

class Batch {
 public:
  Batch(const Options& options, std::FILE* out, std::FILE* err);
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Where the batch learns what the engine makes of its rule file (may stay unset; must
  // outlive the batch).
  void WatchRules(RuleLoadWatch* watch) { rules_ = watch; }

  // Loads the library, VxpeInit, one context. False with *error (one line) when the library
  // can't be used; nothing is left loaded then.
  bool Start(const std::string& library, std::string* error);

  // One input: a file name, or "-" for standard input.
  void ScanInput(const std::string& name);
  // The same with the input's bytes already read (name is only used for messages).
  void ScanText(const std::string& name, std::string_view content, bool is_stream);

  // Frees the context, VxpeExit, unloads the library. Called by the destructor if needed.
  void Finish();

  // The summary line, without a line end.
  std::string Summary() const;
  const BatchCounts& counts() const { return counts_; }

 private:
  void ScanStdin();
  // One line of --urls input: trimmed; blank lines and '#' comments are skipped.
  void ScanUrlText(const std::string& name, size_t line_no, std::string_view line);
  void ScanRawRequest(const std::string& where, std::string request);
  void ScanStreamRequest(const std::string& name, StreamRequest request);
  // After each scan: counts a scan without sites and says why, the first time.
  void CheckRules();
  void ScanUrlLine(const std::string& where, std::string_view line);
  // Scans one request. True with *changed and *rewritten filled; false after reporting the
  // failure.
  bool ScanOne(const std::string& where, const std::string& request, bool* changed,
               std::string* rewritten);
  void ReportError(const std::string& where, const std::string& message, const char* url);
  void Progress();

  const Options& options_;
  std::FILE* out_;
  std::FILE* err_;
  vxsafe::host::EngineModule engine_;
  VxpeContextHandle context_ = nullptr;
  bool started_ = false;
  BatchCounts counts_;
  RuleLoadWatch* rules_ = nullptr;
  bool no_sites_told_ = false;
  bool progress_ = false;
  bool progress_shown_ = false;
  int progress_width_ = 0;  // of the progress text shown, to blank it out
  std::chrono::steady_clock::time_point start_time_;
  std::chrono::steady_clock::time_point last_progress_;
};

}  // namespace vxsafe::scan

#endif  // VXSAFE_TOOLS_SCAN_BATCH_H_
