#!/usr/bin/env bash
# The main job: build the Linux library and vxsafe-scan, then scan the bundled sample requests
# with the shipped rule file (config/SsRule.ini, copied beside the library) and print what the
# engine makes of each: unchanged, or the rewritten request.
#
# Installs only what this build needs (scripts/install-deps.sh --demo). JOBS=N builds with N
# jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
bash scripts/install-deps.sh --demo
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target VxsafeFlt vxsafe-scan >/dev/null
echo "Rule file: build/linux/SsRule.ini (from config/SsRule.ini)"
echo
# Exit status 0 even when a sample is unchanged: that is a result, not an error.
build/linux/vxsafe-scan config/samples/*.http
echo
echo "The same with URLs, one per line:"
printf '%s\n' \
  'http://www.google.com/search?q=cats&safe=off' \
  'https://www.bing.com/images/search?q=cats' \
  'https://duckduckgo.com/?q=cats' \
  'https://search.yahoo.com/search?p=cats' \
  'https://www.example.org/search?q=cats' |
  build/linux/vxsafe-scan --urls
