#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   --sanitizers  also build and run everything under AddressSanitizer+UBSan
#                 and under ThreadSanitizer (build-asan/, build-tsan/)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

sanitizers=0
for arg in "$@"; do
  case "$arg" in
    --sanitizers) sanitizers=1 ;;
    *) echo "usage: $0 [--sanitizers]" >&2; exit 2 ;;
  esac
done

velt_install_packages
velt_install_node_modules

run_suite() {
  local dir=$1
  shift
  echo "== Building in $dir"
  velt_build "$dir" "$@"
  echo "== Testing in $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)" --timeout 60
}

run_suite "$VELT_ROOT/build"
if [ "$sanitizers" = 1 ]; then
  run_suite "$VELT_ROOT/build-asan" -DVELT_ASAN=ON -DVELT_BUILD_BENCH=OFF
  run_suite "$VELT_ROOT/build-tsan" -DVELT_TSAN=ON -DVELT_BUILD_BENCH=OFF
fi
