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
[ "$found" -eq 1 ] || { echo "no benchmark executables found" >&2; exit 1; }
