#!/usr/bin/env bash
# Configures and builds the project in the folder given (default: build), with extra CMake options after it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}
shift || true
cmake -S "$here" -B "$here/$dir" -G Ninja "$@"
cmake --build "$here/$dir" -j "$(nproc)"
