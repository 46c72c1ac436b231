#!/usr/bin/env bash
# Installs what the tests need, builds everything with the sanitizers on, runs every test,
# then runs each fuzz target for a bounded time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" build-test -DCMAKE_BUILD_TYPE=Debug -DVORNIK_SANITIZE=ON
(cd "$here/build-test" && ctest --output-on-failure -j "$(nproc)")
bash "$here/scripts/fuzz.sh" "${FUZZ_SECONDS:-60}"
