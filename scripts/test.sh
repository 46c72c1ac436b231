#!/usr/bin/env bash
# Installs what the tests need, builds everything with the sanitizers on, runs every test,
# then runs each fuzz target for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" build-test -DCMAKE_BUILD_TYPE=Debug -DVORNIK_SANITIZE=ON
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
(cd "$here/build-test" && ctest --output-on-failure -j "$(nproc)") | tee "$summary"
bash "$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"
# The test count again as the last line, since the fuzz runs print after ctest's own summary.
total=$(sed -n 's/.*tests failed out of \([0-9][0-9]*\).*/\1/p' "$summary" | tail -n 1)
failed=$(sed -n 's/.*tests passed, \([0-9][0-9]*\) tests failed out of.*/\1/p' "$summary" | tail -n 1)
echo "tests: $((total - failed)) passed, ${failed} failed"
