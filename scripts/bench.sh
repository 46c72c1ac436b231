#!/usr/bin/env bash
# Builds the project in Release and runs every benchmark executable, printing its figures.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" build-bench -DCMAKE_BUILD_TYPE=Release
shopt -s nullglob
found=0
for bench in "$here"/build-bench/*/*_bench "$here"/build-bench/*/bench/*_bench; do
  [ -x "$bench" ] || continue
  found=1
  echo "== $(basename "$bench")"
  "$bench" "$@"
done
# Benchmarks that measure whole processes (a tunnel, the window) are scripts that print their figures.
for script in "$here"/scripts/bench.d/*.sh; do
  found=1
  echo "== $(basename "$script" .sh)"
  bash "$script" "$@"
done
[ "$found" -eq 1 ] || { echo "no benchmarks found" >&2; exit 1; }
