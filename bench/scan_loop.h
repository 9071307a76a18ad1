// The timed loop of the scan benchmarks that go through the exports.

#ifndef VXSAFE_BENCH_SCAN_LOOP_H_
#define VXSAFE_BENCH_SCAN_LOOP_H_

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "VxsafeFlt.h"

namespace vxsafe::bench {

// Scans request on context once per iteration and frees the output again.
inline void ScanLoop(benchmark::State& state, VxpeContextHandle context,
                     const std::string& request) {
  VxpeScanInput input{};
  input.Data = request.data();
  input.Length = static_cast<uint32_t>(request.size());
  for (auto _ : state) {
    VxpeScanOutput output{};
    VxpeScan(context, &input, &output);
    benchmark::DoNotOptimize(output.Result->Changed);
    VxpeFreeOutput(context, &output);
  }
}

}  // namespace vxsafe::bench

#endif  // VXSAFE_BENCH_SCAN_LOOP_H_
