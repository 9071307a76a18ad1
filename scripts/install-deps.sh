#!/usr/bin/env bash
# Installs the Debian packages the project needs (only those missing; uses apt-get, so root or
# sudo).
#   install-deps.sh           everything: the Linux and Windows builds, the tests, benchmarks,
#                             sanitizers, valgrind and fuzzing
#   install-deps.sh --demo    only what scripts/demo.sh needs: the Linux library and vxsafe-scan
#   --force                   run apt-get even when nothing is missing
set -euo pipefail

# The Linux build of the library and the tool.
demo_packages=(cmake make g++)
# Everything else: the test suites (GoogleTest sources), the Windows cross build and Wine,
# the benchmarks, the sanitizer and fuzz builds (clang), valgrind, the install test
# (pkg-config) and the scripts' helpers.
test_packages=(binutils pkg-config python3
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-x86-64-posix wine64
  clang libclang-rt-14-dev valgrind)

packages=("${demo_packages[@]}" "${test_packages[@]}")
force=0
for arg in "$@"; do
  case "$arg" in
    --demo) packages=("${demo_packages[@]}") ;;
    --force) force=1 ;;
    *) echo "install-deps.sh: unknown argument $arg (--demo, --force)" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && [ "$force" -eq 0 ]; then exit 0; fi
[ "$force" -eq 1 ] && missing=("${packages[@]}")
sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
echo "install-deps.sh: installing ${missing[*]}" >&2
$sudo apt-get update
$sudo apt-get install -y --no-install-recommends "${missing[@]}"
