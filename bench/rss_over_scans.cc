// Resident memory over many scans: VxpeScan through the exports of the built library, the
// rewritten and the ordinary request in turn, with SsRule.ini beside the library. Prints the
// resident memory before the first scan, after the first 1% of the scans (allocator arenas and
// the rule cache filled) and at the end.
//
// Usage: vxsafe_rss [scans]   (default 10 000 000)

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "VxsafeFlt.h"
#include "bench_inputs.h"

int main(int argc, char** argv) {
  const long long scans = argc > 1 ? std::atoll(argv[1]) : 10'000'000LL;
  if (scans <= 0) {
    std::fprintf(stderr, "usage: %s [scans]\n", argv[0]);
    return 2;
  }
  vxsafe::bench::CheckInputs();
  VxpeContextHandle context = vxsafe::bench::NewContext();
  const long start_kib = vxsafe::bench::ResidentKiB();
  long warm_kib = start_kib;
  const long long warm_at = scans / 100;
  long long changed = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (long long i = 0; i < scans; ++i) {
    if (i == warm_at) warm_kib = vxsafe::bench::ResidentKiB();
    changed += vxsafe::bench::ScanOnce(context, (i & 1) == 0 ? vxsafe::bench::RewrittenRequest()
                                                             : vxsafe::bench::OrdinaryRequest());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const long end_kib = vxsafe::bench::ResidentKiB();
  VxpeFreeContext(context);
  std::printf(
      "rss: scans=%lld rewritten=%lld seconds=%.1f ns_per_scan=%.0f "
      "start_kib=%ld after_1pct_kib=%ld end_kib=%ld\n",
      scans, changed, seconds, seconds * 1e9 / static_cast<double>(scans), start_kib, warm_kib,
      end_kib);
  return changed == (scans + 1) / 2 ? 0 : 1;
}
