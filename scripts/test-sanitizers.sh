#!/usr/bin/env bash
# The Linux suites under ASan+UBSan and under TSan.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for preset in asan tsan; do
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
