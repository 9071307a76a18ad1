// The whole scan: VxpeScan through the exports of the built library, with SsRule.ini beside
// it re-validated by every scan, on 1, 2, 4 and 8 threads; the same scan with the rules
// already in memory (no look at the file: the floor of the conversion); and a plain copy of
// the request's bytes (the floor of everything).
//
// Counters: allocs/scan (the counting allocator, the result object included) and
// items_per_second (scans per second of wall time, all threads together).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "VxsafeFlt.h"
#include "alloc_counter.h"
#include "bench_inputs.h"
#include "convert/safe_search_url_converter.h"
#include "request/scan_output.h"
#include "request/scan_pipeline.h"
#include "rules/rule_loader.h"
#include "scan_loop.h"

using vxsafe::convert::SiteEntries;
using vxsafe::request::ProcessRequestWithEntries;

namespace {

void SetCounters(benchmark::State& state, uint64_t allocations) {
  state.SetItemsProcessed(state.iterations());
  state.counters["allocs/scan"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// arg 0: the rewritten request, 1: the ordinary one.
void BM_VxpeScan(benchmark::State& state) {
  const std::string& request = vxsafe::bench::SampleRequest(state.range(0));
  VxpeContextHandle context = vxsafe::bench::NewContext();
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  vxsafe::bench::ScanLoop(state, context, request);
  SetCounters(state, vxsafe::bench::ThreadAllocations() - before);
  VxpeFreeContext(context);
}
BENCHMARK(BM_VxpeScan)
    ->ArgName("ordinary")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->UseRealTime();

// The site entries of the rule file, built once from its bytes.
const std::shared_ptr<const SiteEntries>& InMemoryEntries() {
  static const std::shared_ptr<const SiteEntries> entries = [] {
    SafeSearchRuleSet set;
    if (LoadSafeSearchRules(vxsafe::bench::RuleFilePath(), set) != 0 || set.configs.empty()) {
      std::abort();
    }
    return CSafeSearchUrlConverter::BuildEntries(set);
  }();
  return entries;
}

// The same scan with the rules already in memory: the scan pipeline with prebuilt site entries
// (no look at the rule file, no context check), the result object built and freed.
void BM_InMemoryScan(benchmark::State& state) {
  const std::string& request = vxsafe::bench::SampleRequest(state.range(0));
  // A handle of this thread's own (an alias with its own reference count), as the engine gives
  // each scan: threads then share no reference count.
  auto holder = std::make_shared<std::shared_ptr<const SiteEntries>>(InMemoryEntries());
  const std::shared_ptr<const SiteEntries> entries(holder, holder->get());
  VxpeScanInput input{};
  input.Data = request.data();
  input.Length = static_cast<uint32_t>(request.size());
  {
    VxpeScanOutput output{};
    if (ProcessRequestWithEntries(&input, &output, entries) != 0) std::abort();
    if (output.Result->Changed != (state.range(0) == 0 ? 1 : 0)) std::abort();
    if (FreeOutput(nullptr, &output) != 0) std::abort();
  }
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  for (auto _ : state) {
    VxpeScanOutput output{};
    if (ProcessRequestWithEntries(&input, &output, entries) != 0) std::abort();
    benchmark::DoNotOptimize(output.Result->Changed);
    if (FreeOutput(nullptr, &output) != 0) std::abort();
  }
  SetCounters(state, vxsafe::bench::ThreadAllocations() - before);
}
BENCHMARK(BM_InMemoryScan)
    ->ArgName("ordinary")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The request's bytes into a new string: what any rewriting costs at the least.
void BM_CopyRequest(benchmark::State& state) {
  const std::string& request = vxsafe::bench::SampleRequest(state.range(0));
  const uint64_t before = vxsafe::bench::ThreadAllocations();
  for (auto _ : state) {
    std::string copy(request.data(), request.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  SetCounters(state, vxsafe::bench::ThreadAllocations() - before);
}
BENCHMARK(BM_CopyRequest)->ArgName("ordinary")->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char** argv) {
  vxsafe::bench::CheckInputs();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
