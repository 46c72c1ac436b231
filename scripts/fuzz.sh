#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 19 and runs each for the given number of seconds.
# A crash, a leak or a hang fails the run.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
bash "$here/scripts/build.sh" build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORNIK_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-19 -DCMAKE_CXX_COMPILER=clang++-19
shopt -s nullglob
for target in "$here"/build-fuzz/core/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus=$(mktemp -d)
  # A target's seed inputs (core/fuzz/seeds/<target>/) and dictionary (core/fuzz/<target>.dict),
  # when it has them, lead the fuzzer to well-formed messages sooner.
  seeds=()
  [ -d "$here/core/fuzz/seeds/$name" ] && seeds=("$here/core/fuzz/seeds/$name")
  dict=()
  [ -f "$here/core/fuzz/$name.dict" ] && dict=(-dict="$here/core/fuzz/$name.dict")
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" "$corpus" "${seeds[@]}" \
    >"$here/build-fuzz/$name.log" 2>&1 || { tail -n 60 "$here/build-fuzz/$name.log"; exit 1; }
  grep -E '^(stat::number_of_executed_units|Done)' "$here/build-fuzz/$name.log" || true
  rm -rf "$corpus"
done
