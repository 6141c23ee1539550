#!/usr/bin/env bash
# Builds the fuzz harnesses with clang in build-fuzz/ and runs each for a
# while (default 30 s). New inputs go to build-fuzz/corpus/, crashes to
# build-fuzz/crashes/; the checked-in seeds under fuzz/corpus/ stay as they are.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-30}
build=$root/build-fuzz
# Extra configure options, e.g. a compiler launcher.
read -ra extra <<< "${VELT_FUZZ_CMAKE_ARGS:-}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELT_FUZZ=ON -DVELT_BUILD_TESTS=OFF -DVELT_BUILD_BENCH=OFF "${extra[@]}"
cmake --build "$build" --target velt_fuzz

failed=()
for seeds in "$root"/fuzz/corpus/*/; do
  name=$(basename "$seeds")
  mkdir -p "$build/corpus/$name" "$build/crashes/$name"
  echo "== Fuzzing $name for $seconds s"
  if ! "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/crashes/$name/" "$build/corpus/$name" "$seeds"; then
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "== Fuzzing found faults in: ${failed[*]} (inputs in $build/crashes/)" >&2
  exit 1
fi
