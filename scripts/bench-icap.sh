#!/usr/bin/env bash
# What the ICAP service costs: Squid alone against Squid + c-icap + srv_vxsafe.so on the same
# requests, measured with wrk on loopback (the set-up of tests/e2e, origin not recording).
# Prints a table of requests/s and average latency at 1 and at 32 connections, and the latency
# the service adds per request at 1 connection.
#
#   scripts/bench-icap.sh [BUILD_DIR]     (default build/linux, built by scripts/test-e2e.sh)
#     BENCH_SECONDS=N   length of each run (default 10)
#     BENCH_CPUS=LIST   pin the servers to these CPUs (e.g. 0,1) and wrk to the others
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/linux}
seconds=${BENCH_SECONDS:-10}
command -v wrk >/dev/null || { echo "bench-icap.sh: wrk is not installed (apt-get install wrk)" >&2; exit 2; }

run_dir=$(mktemp -d /tmp/vxsafe-bench.XXXXXX)
trap 'tests/e2e/ctl.sh stop "$run_dir" || true; rm -rf "$run_dir"' EXIT
wrk_pin=()
if [ -n "${BENCH_CPUS:-}" ]; then
  export E2E_CPUS=$BENCH_CPUS
  others=$(python3 -c "import os,sys; s=set(range(os.cpu_count()))-{int(c) for c in sys.argv[1].split(',')}; print(','.join(map(str,sorted(s))))" "$BENCH_CPUS")
  [ -n "$others" ] && wrk_pin=(taskset -c "$others")
fi
E2E_ORIGIN_LOG=0 tests/e2e/ctl.sh start "$run_dir" "$build_dir" >/dev/null
# shellcheck source=/dev/null
source "$run_dir/env"

# wrk through a proxy: the absolute URL as the request target, the Host header to match.
cat >"$run_dir/proxy.lua" <<'LUA'
local url = os.getenv("BENCH_URL")
wrk.method = "GET"
wrk.path = url
wrk.headers["Host"] = url:match("^%a+://([^/]+)")
LUA

measure() {  # measure PORT URL CONNECTIONS: prints "req/s avg-latency-µs"
  local out
  out=$(BENCH_URL=$2 "${wrk_pin[@]}" wrk -t "$([ "$3" -gt 1 ] && echo 2 || echo 1)" -c "$3" \
        -d "${seconds}s" -s "$run_dir/proxy.lua" "http://127.0.0.1:$1" 2>&1)
  if ! grep -q "Requests/sec" <<<"$out" || grep -q "Non-2xx" <<<"$out"; then
    echo "bench-icap.sh: wrk failed or got errors:" >&2
    echo "$out" >&2
    exit 1
  fi
  awk '/Requests\/sec/ {rps=$2}
       /^ +Latency/ {v=$2; u=v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
                     f = (u=="us") ? 1 : (u=="ms") ? 1000 : (u=="s") ? 1000000 : 1; lat=v*f}
       END {printf "%d %.0f\n", rps, lat}' <<<"$out"
}

search=http://www.google.com/search?q=cats
cases=(
  "Squid alone, search|$plain_port|$search"
  "Squid + ICAP, search rewritten (200)|$proxy_port|$search"
  "Squid + ICAP, search already safe (204)|$proxy_port|http://www.google.com/search?safe=active&q=cats"
  "Squid + ICAP, ordinary page (204)|$proxy_port|http://www.example.test/news/today"
)
echo "wrk on loopback, ${seconds} s per run, $(nproc) cores${BENCH_CPUS:+, servers on CPUs $BENCH_CPUS}"
echo
echo "| case | 1 conn: req/s | 1 conn: avg latency | 32 conns: req/s | 32 conns: avg latency |"
echo "|---|---|---|---|---|"
base_latency=""
added=()
for row in "${cases[@]}"; do
  IFS='|' read -r name port url <<<"$row"
  read -r rps1 lat1 < <(measure "$port" "$url" 1)
  read -r rps32 lat32 < <(measure "$port" "$url" 32)
  printf '| %s | %s | %s µs | %s | %s µs |\n' "$name" "$rps1" "$lat1" "$rps32" "$lat32"
  if [ -z "$base_latency" ]; then
    base_latency=$lat1
  else
    added+=("$name: +$((lat1 - base_latency)) µs")
  fi
done
echo
echo "Latency added per request at 1 connection (against Squid alone):"
printf '  %s\n' "${added[@]}"
