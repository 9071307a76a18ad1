#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang, ASan+UBSan) and runs each of them for
# FUZZ_SECONDS seconds (default 60) on a scratch copy of its seed corpus, several at a time.
# Fails when any target finds a crash, a leak, undefined behaviour, a broken property, a hang
# (FUZZ_TIMEOUT seconds for one input, default 30) or an input that needs more than
# FUZZ_RSS_MB MiB (default 2048). A finding is kept as build/fuzz/findings/<target>-crash-*
# (or leak-, timeout-, oom-); reproduce it with: build/fuzz/fuzz/<target> <that file>.
#
#   FUZZ_SECONDS=900 FUZZ_JOBS=5 bash scripts/fuzz.sh    # the long local run
#   FUZZ_TARGETS="url_fuzzer ini_fuzzer" bash scripts/fuzz.sh
#
# Each run's last status line (executions, coverage, corpus) is printed, and a summary table is
# written to build/fuzz/findings/summary.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-60}
timeout_s=${FUZZ_TIMEOUT:-30}
rss_mb=${FUZZ_RSS_MB:-2048}
jobs=${FUZZ_JOBS:-$(nproc)}
all_targets="parse_request_fuzzer url_fuzzer wildcard_fuzzer ini_fuzzer scan_fuzzer"
targets=${FUZZ_TARGETS:-$all_targets}

# Largest input per target: a request with headers and a rule file fit in 4 KiB.
max_len_of() {
  case "$1" in
    scan_fuzzer | ini_fuzzer) echo 4096 ;;
    *) echo 2048 ;;
  esac
}

bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_targets -j "$(nproc)"

out=build/fuzz/findings
mkdir -p "$out"
# Scratch corpora, and the targets' private rule-file directories (TMPDIR), inside the build.
mkdir -p build/fuzz/work
work=$(mktemp -d "$PWD/build/fuzz/work/run.XXXXXX")
trap 'rm -rf "$work"' EXIT
export TMPDIR=$work

run_one() {
  local t=$1
  local corpus=$work/$t
  mkdir -p "$corpus"
  # New inputs go to the scratch directory (first); the seeds stay as they are in the tree.
  local rc=0
  build/fuzz/fuzz/"$t" "$corpus" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -max_len="$(max_len_of "$t")" -timeout="$timeout_s" \
    -rss_limit_mb="$rss_mb" -artifact_prefix="$out/$t-" -print_final_stats=1 \
    >"$out/$t.log" 2>&1 || rc=$?
  echo "$rc" >"$work/$t.rc"
}

echo "fuzzing ${seconds}s each, $jobs at a time: $targets"
running=0
for t in $targets; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

failed=0
{
  printf '%-22s %8s %14s %10s %8s  %s\n' target seconds executions exec/s corpus result
  for t in $targets; do
    rc=$(cat "$work/$t.rc" 2>/dev/null || echo 99)
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$out/$t.log" | tail -1)
    corp=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$out/$t.log" | tail -1 | cut -d' ' -f2)
    if [ "$rc" = 0 ]; then result="no finding"; else result="FINDING (exit $rc), see $out/$t.log"; fi
    printf '%-22s %8s %14s %10s %8s  %s\n' "$t" "$seconds" "${runs:-?}" "${rate:-?}" "${corp:-?}" "$result"
  done
} | tee "$out/summary.txt"

for t in $targets; do
  rc=$(cat "$work/$t.rc" 2>/dev/null || echo 99)
  if [ "$rc" != 0 ]; then
    failed=1
    echo "---- $t: last lines of $out/$t.log"
    tail -n 40 "$out/$t.log"
  fi
done
exit "$failed"
