#!/usr/bin/env bash
# Builds the project for speed (Release) and runs every benchmark binary (named *_bench), each
# printing its own figures. Benchmarks are not part of the tests.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" build-bench -DCMAKE_BUILD_TYPE=Release
found=0
while IFS= read -r bench; do
  found=1
  echo "== $(basename "$bench")"
  "$bench" "$@"
done < <(find "$here/build-bench" -type f -name '*_bench' -perm -u+x | sort)
[ "$found" -eq 1 ] || echo "no benchmark binaries were built"
