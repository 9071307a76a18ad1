#!/usr/bin/env bash
# End-to-end test of the c-icap service behind Squid, HTTPS included: installs the Debian
# packages it needs (skipped when all are present), builds the engine and srv_vxsafe.so in the
# Linux build tree, and runs tests/e2e on loopback. Bounded: the cases get E2E_TIMEOUT seconds
# (default 180), and every process started is stopped at the end, also on failure.
#
#   scripts/test-e2e.sh          (JOBS=N: parallel build jobs, default the cores)
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(c-icap libicapapi-dev squid-openssl curl openssl wrk python3 procps)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${packages[@]}"
fi

cmake --preset linux >/dev/null
cmake --build --preset linux -j"${JOBS:-$(nproc)}" --target VxsafeFlt srv_vxsafe
bash tests/e2e/run.sh build/linux
