#!/usr/bin/env bash
# Installs what the product needs, builds it and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$here/build/app/vornik-vpn" "$@"
