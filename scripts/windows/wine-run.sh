#!/usr/bin/env bash
# Runs a cross-built program under Wine in the build's own prefix (made once by
# scripts/windows/wine-prefix.sh), off the network's proxies and the host's menus.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
exec wine "$@"
