// What the benchmarks scan: two sample requests of config/samples, the rule file beside the
// built library, and a host's view of the library (linked, initialised once).

#ifndef VXSAFE_BENCH_BENCH_INPUTS_H_
#define VXSAFE_BENCH_BENCH_INPUTS_H_

#include <cstdint>
#include <string>

#include "VxsafeFlt.h"

namespace vxsafe::bench {

// A search request that the shipped rules rewrite (google-search.http).
const std::string& RewrittenRequest();
// An ordinary page request that no rule matches (plain-page.http).
const std::string& OrdinaryRequest();
// The path of SsRule.ini beside the built library.
const std::string& RuleFilePath();
// The bytes of that file.
const std::string& RuleFileBytes();

// The rewritten request for 0, the ordinary one otherwise (a benchmark's "ordinary" argument).
const std::string& SampleRequest(int64_t ordinary);

// Calls VxpeInit once for the process (idempotent) and returns a new context; the caller frees
// it with VxpeFreeContext. Aborts the program when the library refuses.
VxpeContextHandle NewContext();

// One scan through the exports, the output freed again. Returns whether the request changed;
// aborts the program when the scan fails.
bool ScanOnce(VxpeContextHandle context, const std::string& request);

// The same, answering the length of the request that the scan sends on: the rewritten one, or
// request itself.
size_t SentSize(VxpeContextHandle context, const std::string& request);

// Checks that the rewritten request is rewritten and the ordinary one is not (so that the
// figures measure what they are named after); aborts the program otherwise.
void CheckInputs();

// Resident memory of the process in KiB (VmRSS of /proc/self/status); 0 when unknown.
long ResidentKiB();

}  // namespace vxsafe::bench

#endif  // VXSAFE_BENCH_BENCH_INPUTS_H_
