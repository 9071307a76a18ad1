// Hostile request shapes through the exports, each next to an ordinary search request of the
// same size: runs of CR, of LF, of "safe=&", of '&', of '%', of header lines, of Cookie lines,
// of PREF cookies and items, of dot segments ("/a/..", "/.", "/..", "/./a"), at 64 KiB, 1 MiB
// and 4 MiB. A scan must cost about what the ordinary request of that size costs: the counter
// x_ordinary is the shape's time per scan over the ordinary request's (the least of a few
// scans), and stays below 3.
// x_ordinary_out compares with an ordinary request as long as the shape's rewritten request
// instead, for the shapes whose rewrite writes much more than they hold (a forced value in
// every item).

#include <benchmark/benchmark.h>

#include <algorithm>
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

// The least of a few scans of request.
double LeastSecondsOf(VxpeContextHandle context, const std::string& request) {
  double seconds = SecondsOf(context, request);
  for (int i = 0; i < 4; ++i) seconds = std::min(seconds, SecondsOf(context, request));
  return seconds;
}

void BM_Shape(benchmark::State& state, std::string (*make)(size_t)) {
  const size_t size = static_cast<size_t>(state.range(0));
  const std::string request = make(size);
  const std::string ordinary = vxsafe::test::OrdinaryRequestOfSize(size);
  VxpeContextHandle context = vxsafe::bench::NewContext();
  const double ordinary_seconds = LeastSecondsOf(context, ordinary);
  const double ordinary_out_seconds = LeastSecondsOf(
      context, vxsafe::test::OrdinaryRequestOfSize(vxsafe::bench::SentSize(context, request)));

  double seconds = 0;
  for (auto _ : state) seconds += SecondsOf(context, request);
  VxpeFreeContext(context);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(request.size()));
  const double per_scan = seconds / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["x_ordinary"] = per_scan / ordinary_seconds;
  state.counters["x_ordinary_out"] = per_scan / ordinary_out_seconds;
}

// One benchmark per shape (the ordinary request first, as the reference) and size.
const bool kRegistered = [] {
  auto add = [](std::string name, std::string (*make)(size_t)) {
    benchmark::internal::Benchmark* b =
        benchmark::RegisterBenchmark(("BM_Hostile/" + name).c_str(), &BM_Shape, make);
    for (size_t size : kSizes) b->Arg(static_cast<int64_t>(size));
    b->Unit(benchmark::kMillisecond);
  };
  add("ordinary", &vxsafe::test::OrdinaryRequestOfSize);
  for (const vxsafe::test::RequestShape& shape : vxsafe::test::HostileShapes()) {
    add(std::string(shape.name), shape.make);
  }
  return true;
}();

}  // namespace
