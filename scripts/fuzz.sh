#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang, ASan+UBSan) and runs each of them for
# FUZZ_SECONDS seconds (default 60) on a scratch copy of its seed corpus (fuzz/corpus/<target>,
# with the tokens of fuzz/dict/<target>.dict where there is one), several at a time.
# Fails when any target finds a crash, a leak, undefined behaviour, a broken property, a hang
# (FUZZ_TIMEOUT seconds for one input, default 30) or an input that needs more than
# FUZZ_RSS_MB MiB (default 2048). A finding is kept as build/fuzz/findings/<target>-crash-*
# (or leak-, timeout-, oom-); reproduce it with: build/fuzz/fuzz/<target> <that file>.
#
#   FUZZ_TARGETS="url_fuzzer ini_fuzzer" bash scripts/fuzz.sh
#   FUZZ_SECONDS=900 FUZZ_FORK="scan_fuzzer=8" bash scripts/fuzz.sh   # the long local run
#
# FUZZ_FORK gives targets that many worker processes (libFuzzer's -fork), for a long run on a
# machine with cores to spare: the whole scan is by far the slowest target. With
# FUZZ_KEEP_GOING=1 a forked target goes on after a finding (-ignore_crashes=1) and the summary
# counts its crashes, timeouts and out-of-memory inputs; the run still fails if there was any.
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
for t in $targets; do rm -f "$out/$t.log" "$out/$t"-*; done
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
  local rc=0 opts=()
  for f in ${FUZZ_FORK:-}; do
    if [ "${f%%=*}" = "$t" ]; then
      opts=(-fork="${f#*=}")
      if [ "${FUZZ_KEEP_GOING:-0}" = 1 ]; then opts+=(-ignore_crashes=1); fi
    fi
  done
  if [ -f "fuzz/dict/$t.dict" ]; then opts+=(-dict="fuzz/dict/$t.dict"); fi
  build/fuzz/fuzz/"$t" "${opts[@]}" "$corpus" "fuzz/corpus/$t" \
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
    # (none in a -fork log: its status lines are read below)
    corp=$(grep -o 'corp: [0-9]*/[0-9]*[a-zA-Z]*' "$out/$t.log" | tail -1 | cut -d' ' -f2 || true)
    if [ -z "$runs" ]; then
      # -fork: the parent's status lines, "#<executions>: cov: ... corp: N exec/s R ...".
      last=$(grep -E '^#[0-9]+: cov:' "$out/$t.log" | tail -1 || true)
      runs=$(echo "$last" | sed -n 's/^#\([0-9]*\):.*/\1/p')
      corp=$(echo "$last" | sed -n 's/.* corp: \([0-9]*\).*/\1/p')
      if [ -n "$runs" ]; then rate=$((runs / seconds)); fi
      counts=$(echo "$last" | sed -n 's/.*oom\/timeout\/crash: \([0-9\/]*\).*/\1/p')
    else
      counts=""
    fi
    if [ "$rc" = 0 ]; then
      result="no finding"
    elif [ -n "$counts" ]; then
      result="FINDINGS (oom/timeout/crash $counts): $out/$t-*"
    else
      result="FINDING (exit $rc), see $out/$t.log"
    fi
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
