#!/usr/bin/env bash
# Installs what the product needs, builds it and runs it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
# Until the window exists, the product runs as the service engine in the foreground; any
# arguments given are passed on instead (for example --install-service).
if [ "$#" -eq 0 ]; then set -- --console; fi
exec "$here/build/app/vornik-vpn" "$@"
