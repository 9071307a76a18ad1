// Hostile request shapes through the exports, each next to an ordinary search request of the
// same size: runs of CR, of LF, of "safe=&", of '&', of '%', of header lines, of Cookie lines,
// of PREF cookies and items, of dot segments ("/a/..", "/.", "/..", "/./a"), at 64 KiB, 1 MiB
// and 4 MiB. A scan must cost about what the ordinary request of that size costs: the counter
// x_ordinary is the shape's time per scan over the ordinary request's, the two scanned in turn,
// and stays below 3.
// x_ordinary_out compares with an ordinary request as long as the shape's rewritten request
// instead, for the shapes whose rewrite writes much more than they hold (a forced value in
// every item).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "VxsafeFlt.h"
#include "bench_inputs.h"
#include "request_shapes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kSizes[] = {64 * 1024, 1024 * 1024, 4 * 1024 * 1024};

double SecondsOf(VxpeContextHandle context, const std::string& request) {
  const Clock::time_point start = Clock::now();
  vxsafe::bench::ScanOnce(context, request);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each iteration scans the shape and, right beside it, the ordinary request of the shape's size
// and the one of its rewritten request's size, so that all three are timed under the same state
// of the machine (its clock, its caches, the other tenants of its cores); the ratios are those
// of the sums. The time shown is the shape's alone.
void BM_Shape(benchmark::State& state, std::string (*make)(size_t)) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string request = make(size);
  const std::string ordinary = vxsafe::test::OrdinaryRequestOfSize(size);
  VxpeContextHandle context = vxsafe::bench::NewContext();
  const std::string ordinary_out =
      vxsafe::test::OrdinaryRequestOfSize(vxsafe::bench::SentSize(context, request));
  for (const std::string* warm : {&request, &ordinary, &ordinary_out}) {
    (void)SecondsOf(context, *warm);
  }

  double seconds = 0;
  double ordinary_seconds = 0;
  double ordinary_out_seconds = 0;
  for (auto _ : state) {
    ordinary_seconds += SecondsOf(context, ordinary);
    const double shape_seconds = SecondsOf(context, request);
    ordinary_out_seconds += SecondsOf(context, ordinary_out);
    seconds += shape_seconds;
    state.SetIterationTime(shape_seconds);
  }
  VxpeFreeContext(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(request.size()));
  state.counters["x_ordinary"] = seconds / ordinary_seconds;
  state.counters["x_ordinary_out"] = seconds / ordinary_out_seconds;
}

// One benchmark per shape (the ordinary request first, as the reference) and size.
const bool kRegistered = [] {
  auto add = [](std::string name, std::string (*make)(size_t)) {
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(("BM_Hostile/" + name).c_str(), &BM_Shape, make);
    for (size_t size : kSizes) b->Arg(static_cast<int64_t>(size));
    b->Unit(benchmark::kMillisecond)->UseManualTime();
  };
  add("ordinary", &vxsafe::test::OrdinaryRequestOfSize);
  for (const vxsafe::test::RequestShape& shape : vxsafe::test::HostileShapes()) {
    add(std::string(shape.name), shape.make);
  }
  return true;
}();

}  // namespace
