#!/usr/bin/env bash
# Builds the benchmarks (Release, the "bench" preset) and runs them: the scan through the
# exports with SsRule.ini re-validated by every scan, the same scan with the rules in memory,
# a copy of the request, the parts of a scan, and resident memory over many scans. Then prints
# the figures that README.md reports and their ratios.
#
#   bash scripts/bench.sh [BUILD_DIR]     # default build/bench (the bench preset)
#
# BENCH_REPETITIONS (default 3): runs of each benchmark; the medians are reported.
# BENCH_MIN_TIME (default 0.5): seconds each run lasts at the least.
# RSS_SCANS (default 10000000): scans of the resident-memory run (0 skips it).
# The raw results stay in BUILD_DIR/bench-results.json.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build/bench}
bash scripts/install-deps.sh
if [ "$dir" = build/bench ]; then
  cmake --preset bench -DVXSAFE_BUILD_TOOLS=OFF
else
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVXSAFE_BUILD_BENCH=ON \
    -DVXSAFE_BUILD_TESTS=OFF -DVXSAFE_BUILD_TOOLS=OFF
fi
cmake --build "$dir" --target vxsafe_bench vxsafe_rss -j "$(nproc)"

results="$dir/bench-results.json"
"$dir/bench/vxsafe_bench" \
  --benchmark_repetitions="${BENCH_REPETITIONS:-3}" \
  --benchmark_report_aggregates_only=true \
  --benchmark_min_time="${BENCH_MIN_TIME:-0.5}" \
  --benchmark_out="$results" --benchmark_out_format=json

rss_line=""
if [ "${RSS_SCANS:-10000000}" != 0 ]; then
  rss_line=$("$dir/bench/vxsafe_rss" "${RSS_SCANS:-10000000}")
  echo "$rss_line"
fi

python3 - "$results" "$rss_line" <<'EOF'
import json, sys

runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
        continue
    runs[b.get("run_name", b["name"])] = b

def get(name):
    b = runs.get(name)
    if b is None:
        sys.exit("missing benchmark " + name)
    return b

def ns(name):
    return get(name)["real_time"]

print()
print("== figures (medians) ==")
for label, arg in (("rewritten", 0), ("ordinary", 1)):
    scan = f"BM_VxpeScan/ordinary:{arg}/real_time/threads:1"
    mem = f"BM_InMemoryScan/ordinary:{arg}/real_time/threads:1"
    stat = f"BM_VxpeScanStatPath/ordinary:{arg}/real_time/threads:1"
    copy = f"BM_CopyRequest/ordinary:{arg}"
    print(f"{label:9}  re-validated {ns(scan):7.0f} ns   in memory {ns(mem):7.0f} ns   "
          f"ratio {ns(scan) / ns(mem):4.2f} (target <= 1.3)   stat path {ns(stat):7.0f} ns   "
          f"copy {ns(copy):5.0f} ns   allocs/scan {get(scan)['allocs/scan']:.1f}")
print(f"rewritten  re-validated {ns('BM_VxpeScan/ordinary:0/real_time/threads:1') / 1000:.2f} us "
      f"(target <= 1.6 us); modification time a day ahead "
      f"{ns('BM_VxpeScanFutureTimestamp/ordinary:0/real_time') / 1000:.2f} us")
for label, arg in (("rewritten", 0), ("ordinary", 1)):
    one = get(f"BM_VxpeScan/ordinary:{arg}/real_time/threads:1")["items_per_second"]
    parts = []
    for n in (2, 4, 8):
        many = get(f"BM_VxpeScan/ordinary:{arg}/real_time/threads:{n}")["items_per_second"]
        parts.append(f"{n} threads {many / (n * one):4.2f}")
    print(f"{label:9}  scaling, throughput / (threads x one thread), target >= 0.8: "
          + ", ".join(parts))
cold_run = get("BM_StartAtOnce/cold:1/iterations:200/manual_time")
warm_run = get("BM_StartAtOnce/cold:0/iterations:200/manual_time")
cold = cold_run["round_median_us"]
warm = warm_run["round_median_us"]
print(f"start at once, 8 threads, median rounds: cold {cold / 1e3:.2f} ms, warm {warm / 1e3:.2f} ms, "
      f"cold / warm {cold / warm:4.2f}; cold / the warm rounds made right after "
      f"{cold_run['over_next_warm']:4.2f} (target <= 1.1); last first scan: cold "
      f"{cold_run['first_scan_median_us']:.0f} us, warm {warm_run['first_scan_median_us']:.0f} us")
for arg, label in ((0, "rewritten"), (1, "ordinary")):
    few = ns(f"BM_InMemoryScanSites/sites:14/ordinary:{arg}")
    many = ns(f"BM_InMemoryScanSites/sites:4096/ordinary:{arg}")
    print(f"{label:9}  in memory, 14 sites {few:6.0f} ns, 4,096 sites {many:6.0f} ns, "
          f"ratio {many / few:4.2f} (target <= 2)")
print(f"loads      80,000 sections {ns('BM_LoadLargeRuleFile/shape:0'):.1f} ms, "
      f"a 1 MiB value {ns('BM_LoadLargeRuleFile/shape:1'):.1f} ms")
rss = sys.argv[2]
if rss:
    f = dict(kv.split("=") for kv in rss.split()[1:])
    print(f"rss        {int(f['scans']):,} scans: start {int(f['start_kib']) / 1024:.1f} MiB, "
          f"after 1% {int(f['after_1pct_kib']) / 1024:.1f} MiB, "
          f"end {int(f['end_kib']) / 1024:.1f} MiB")
EOF
