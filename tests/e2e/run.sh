#!/usr/bin/env bash
# Runs the end-to-end cases once: a fresh run directory, everything started by ctl.sh, the
# cases, and everything stopped again, also when a case or a start fails or time runs out.
#
#   run.sh BUILD_DIR        (E2E_TIMEOUT: seconds for the cases, default 180;
#                            E2E_KEEP=1 keeps the run directory for a look afterwards)
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build_dir=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
run_dir=$(mktemp -d /tmp/vxsafe-e2e.XXXXXX)

finish() {
  "$here/ctl.sh" stop "$run_dir" || true
  if [ "${E2E_KEEP:-0}" = 1 ]; then
    echo "run directory kept: $run_dir"
  else
    rm -rf "$run_dir"
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM

if ! "$here/ctl.sh" start "$run_dir" "$build_dir"; then
  echo "the set-up did not start"
  echo "0 passed, 1 failed"
  exit 1
fi
timeout "${E2E_TIMEOUT:-180}" "$here/cases.sh" "$run_dir"
rc=$?
if [ $rc -eq 124 ]; then
  echo "the cases did not finish within ${E2E_TIMEOUT:-180} s"
  echo "0 passed, 1 failed"
fi
exit $rc
