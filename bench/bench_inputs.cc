/*
 * Loads the benchmark inputs on first use and drives the library through its exports. Each input
 * is a function-local static, so concurrent benchmark threads share one copy by reference.
 * NewContext has to come before any scan, because it initialises the library and yields the
 * context that ScanOnce and SentSize pass to Scan. An unreadable input file, or a failed init,
 * context creation or scan, prints to stderr and aborts.
 */
#include "bench_inputs.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vxsafe::bench {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::abort();
  }
  std::stringstream ss;
  // An empty file yields an empty string: inserting nothing only sets failbit on ss, which does
  // not affect str().
  ss << in.rdbuf();
  return ss.str();
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "benchmark input check failed: %s\n", what);
  std::abort();
}

// One scan, the output freed again: whether the request changed, and the length of the
// request the scan sends on (the rewritten one, or request itself).
struct ScanAnswer {
  bool changed;
  size_t sent;
};
ScanAnswer Scan(VxpeContextHandle context, const std::string& request) {
  VxpeScanInput input{};
  input.Data = request.data();
  // The length field is 32 bits wide, so a request must stay below 4 GiB.
  input.Length = static_cast<uint32_t>(request.size());
  VxpeScanOutput output{};
  if (VxpeScan(context, &input, &output) != VXPE_OK) Fail("VxpeScan");
  const bool changed = output.Result->Changed == 1;
  // Both values are copied out here because the result must not be read after VxpeFreeOutput.
  const ScanAnswer answer{changed, changed ? output.Result->Request.size() : request.size()};
  VxpeFreeOutput(context, &output);
  return answer;
}

}  // namespace

const std::string& RewrittenRequest() {
  static const std::string r = ReadFile(VXSAFE_BENCH_SAMPLES_DIR "/google-search.http");
  return r;
}

const std::string& OrdinaryRequest() {
  static const std::string r = ReadFile(VXSAFE_BENCH_SAMPLES_DIR "/plain-page.http");
  return r;
}

const std::string& RuleFilePath() {
  static const std::string p = VXSAFE_BENCH_RULE_FILE;
  return p;
}

const std::string& RuleFileBytes() {
  // Keeps the content as first read, even when a benchmark later swaps the file at that path.
  static const std::string b = ReadFile(RuleFilePath());
  return b;
}

const std::string& SampleRequest(int64_t ordinary) {
  return ordinary == 0 ? RewrittenRequest() : OrdinaryRequest();
}

VxpeContextHandle NewContext() {
  static const VxpeHostCallbacks callbacks{nullptr};
  static std::once_flag once;
  // Threads arriving together wait here until the first has finished VxpeInit, so none creates a
  // context too early.
  std::call_once(once, [] {
    if (VxpeInit(&callbacks) != VXPE_OK) Fail("VxpeInit");
  });
  const VxpeContextParams params{1, 0};
  VxpeContextHandle context = VxpeCreateContext(&params);
  if (context == nullptr) Fail("VxpeCreateContext");
  return context;
}

bool ScanOnce(VxpeContextHandle context, const std::string& request) {
  return Scan(context, request).changed;
}

size_t SentSize(VxpeContextHandle context, const std::string& request) {
  return Scan(context, request).sent;
}

void CheckInputs() {
  VxpeContextHandle context = NewContext();
  if (!ScanOnce(context, RewrittenRequest())) Fail("the search request is not rewritten");
  if (ScanOnce(context, OrdinaryRequest())) Fail("the ordinary request is rewritten");
  VxpeFreeContext(context);
}

long ResidentKiB() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // Matches only at the start of a line; atol then skips the blanks after the six characters and
    // stops at the unit, so "VmRSS:  5120 kB" gives 5120.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

}  // namespace vxsafe::bench
