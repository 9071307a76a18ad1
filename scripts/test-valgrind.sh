#!/usr/bin/env bash
# Runs the Linux test executables under valgrind memcheck: any invalid read or write, use of
# uninitialised memory, bad free or definite leak fails the run (--error-exitcode=1). Then counts
# the instructions of one scan of every request shape (tests/cost/scan_cost.cc) under callgrind
# at two sizes a factor 8 apart: a cost linear in the size grows about 8 times, a quadratic one
# 64 times; more than 12 times fails. The counts are repeatable, unlike times.
#
#   bash scripts/test-valgrind.sh [BUILD_DIR]      # default build/linux (the linux preset)
#
# The executables are the ones CTest knows (ctest --show-only), run from their own build
# directories, several at a time; each log goes to BUILD_DIR/valgrind/<test>.log. Checks that
# aren't executables (the export table, the file name) are left to ctest.
#
# Left out under valgrind, which runs code some 20 to 50 times slower and one thread at a time:
#   - the stress test (host_test *Stress*): seconds of many-thread load, run by the other
#     builds, under TSan among them;
#   - the trace controller's race test, whose sender threads spin until the main thread is
#     done: under valgrind's one-thread-at-a-time scheduling it doesn't finish.
# Threads take turns fairly (--fair-sched=yes): the locks that spin before they sleep would
# otherwise keep the lock of valgrind's own scheduler from the thread that holds them, and a test
# with four readers of a changing rule file took minutes instead of seconds.
# VALGRIND_EXTRA_FILTER adds negative gtest patterns (':'-separated) for a local run; each
# executable gets VALGRIND_TIMEOUT seconds (default 600).
#
# The suites that make allocations fail replace operator new in their own executable; valgrind
# is told to leave such replacements alone (somalloc=nouserintercepts) and keeps checking the
# malloc and free beneath them.
#
# Without valgrind on PATH the script says so and passes.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=${1:-build/linux}
if ! command -v valgrind >/dev/null; then
  echo "valgrind not installed: skipped"
  exit 0
fi
jobs=${VALGRIND_JOBS:-$(nproc)}
if [ ! -f "$dir/CMakeCache.txt" ]; then
  if [ "$dir" != build/linux ]; then
    echo "no build in $dir" >&2
    exit 2
  fi
  cmake --preset linux
fi
cmake --build "$dir" -j "$(nproc)"

# Negative gtest filter per executable.
filter_of() {
  local skip
  case "$1" in
    host_test) skip="*Stress*" ;;
    platform_test) skip="*MessagesRaceWithEnableAndDisable*" ;;
    *) skip="" ;;
  esac
  if [ -n "${VALGRIND_EXTRA_FILTER:-}" ]; then skip="${skip:+$skip:}$VALGRIND_EXTRA_FILTER"; fi
  if [ -n "$skip" ]; then echo "--gtest_filter=-$skip"; fi
}

logs="$dir/valgrind"
rm -rf "$logs"
mkdir -p "$logs"

# name<TAB>executable, for every test whose command is an executable of this build.
mapfile -t tests < <(ctest --test-dir "$dir" --show-only=json-v1 | python3 -c '
import json, os, sys
build = os.path.realpath(sys.argv[1])
for t in json.load(sys.stdin)["tests"]:
    cmd = t.get("command") or []
    if len(cmd) == 1 and os.path.realpath(cmd[0]).startswith(build + os.sep):
        print(t["name"] + "\t" + cmd[0])
' "$dir")
if [ ${#tests[@]} -eq 0 ]; then
  echo "no test executables in $dir" >&2
  exit 2
fi

run_one() {
  local name=$1 exe=$2
  local filter
  filter=$(filter_of "$name")
  local start=$SECONDS rc=0
  (cd "$(dirname "$exe")" &&
    timeout "${VALGRIND_TIMEOUT:-600}" valgrind --tool=memcheck --error-exitcode=1 \
      --leak-check=full --errors-for-leak-kinds=definite --show-leak-kinds=definite \
      --soname-synonyms=somalloc=nouserintercepts --num-callers=30 \
      --child-silent-after-fork=yes --fair-sched=yes "$exe" ${filter:+"$filter"}) \
      >"$logs/$name.log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - start))" >"$logs/$name.rc"
}

# Call after starting a background run: waits for one to end while $jobs of them are running.
running=0
throttle() {
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
}

echo "valgrind memcheck on ${#tests[@]} test executables of $dir, $jobs at a time"
for entry in "${tests[@]}"; do
  run_one "${entry%%$'\t'*}" "${entry#*$'\t'}" &
  throttle
done
wait

failed=0
passed=0
for entry in "${tests[@]}"; do
  name=${entry%%$'\t'*}
  read -r rc secs <"$logs/$name.rc"
  summary=$(grep -E '^\[  (PASSED|FAILED)  \]' "$logs/$name.log" | tr '\n' ' ')
  if [ "$rc" = 0 ]; then
    passed=$((passed + 1))
    printf '  ok      %-20s %4ss  %s\n' "$name" "$secs" "$summary"
  else
    failed=$((failed + 1))
    printf '  FAILED  %-20s %4ss  exit %s, see %s\n' "$name" "$secs" "$rc" "$logs/$name.log"
    grep -E '^==[0-9]+== (Invalid|Conditional|Use of|Mismatched|.*definitely lost|.*Syscall param)' \
      "$logs/$name.log" | head -n 20 || true
    grep -E '^\[  FAILED  \]' "$logs/$name.log" | head -n 20 || true
  fi
done
echo "valgrind: $passed passed, $failed failed"

# Instructions of one scan (MeasuredScan alone) of shape at bytes; the count goes to
# $logs/cost-<shape>-<bytes>.count, empty when the run failed.
cost_small=$((16 * 1024))
cost_large=$((8 * cost_small))
cost_limit=12
cost_exe="$dir/tests/vxsafe_scan_cost"
count_one() {
  local shape=$1 bytes=$2 out="$logs/cost-$1-$2"
  if valgrind --tool=callgrind --collect-atstart=no --toggle-collect=MeasuredScan \
    --callgrind-out-file="$out.callgrind" "$cost_exe" "$shape" "$bytes" >"$out.log" 2>&1; then
    sed -n 's/^summary: *\([0-9]*\).*/\1/p' "$out.callgrind" >"$out.count"
  else
    : >"$out.count"
  fi
}

mapfile -t shapes < <("$cost_exe" --list)
echo "callgrind: instructions of one scan at $cost_small and $cost_large bytes," \
  "growth at most $cost_limit"
running=0
for shape in "${shapes[@]}"; do
  for bytes in "$cost_small" "$cost_large"; do
    count_one "$shape" "$bytes" &
    throttle
  done
done
wait

cost_failed=0
for shape in "${shapes[@]}"; do
  small=$(cat "$logs/cost-$shape-$cost_small.count")
  large=$(cat "$logs/cost-$shape-$cost_large.count")
  if [ -z "$small" ] || [ -z "$large" ] || [ "$small" -eq 0 ]; then
    cost_failed=$((cost_failed + 1))
    printf '  FAILED  %-16s no count, see %s\n' "$shape" "$logs/cost-$shape-*.log"
  elif [ $((large)) -gt $((small * cost_limit)) ]; then
    cost_failed=$((cost_failed + 1))
    printf '  FAILED  %-16s %12s -> %12s instructions, growth %s\n' "$shape" "$small" "$large" \
      "$(awk -v a="$small" -v b="$large" 'BEGIN { printf "%.1f", b / a }')"
  else
    printf '  ok      %-16s %12s -> %12s instructions, growth %s\n' "$shape" "$small" "$large" \
      "$(awk -v a="$small" -v b="$large" 'BEGIN { printf "%.1f", b / a }')"
  fi
done
echo "callgrind: ${#shapes[@]} shapes, $cost_failed grow faster than linearly"
[ "$failed" -eq 0 ] && [ "$cost_failed" -eq 0 ]
