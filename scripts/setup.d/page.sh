#!/usr/bin/env bash
# Installs the page tests' npm packages (Playwright's library, driving Debian's chromium) from the
# lock file. Debian's nodejs and npm come in only when npm is missing; an existing Node is kept.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v npm >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
fi
cd "$here/tests/page"
# The registry cannot download browsers; the tests launch /usr/bin/chromium.
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error
