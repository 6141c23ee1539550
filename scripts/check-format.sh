#!/usr/bin/env bash
# Fails when a C or C++ file of ours differs from what clang-format makes of
# it. With --fix, formats them in place instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run --Werror "${files[@]}"
  echo "== Formatting: ${#files[@]} files as .clang-format says"
fi
