#!/usr/bin/env bash
# Builds the Linux and the Windows (cross, tests under Wine) builds and runs every suite.
# Installs every package the tests need (scripts/install-deps.sh). JOBS=N builds and tests
# with N jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${JOBS:-$(nproc)}

cmake --preset linux
cmake --build --preset linux -j "$jobs"
ctest --preset linux -j "$jobs" --no-tests=error

# Wine keeps its prefix inside the build tree; initialise it once before tests run in parallel.
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all
# Wine's server and the helper processes it started for this prefix end with the suites, also
# when a build or a suite fails.
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true' EXIT
cmake --preset windows
cmake --build --preset windows -j "$jobs"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w || true
fi
ctest --preset windows -j "$jobs" --no-tests=error
