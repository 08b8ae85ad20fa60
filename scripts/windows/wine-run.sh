#!/usr/bin/env bash
# Runs a cross-built program under Wine in the build's own prefix (made once by
# scripts/windows/wine-env.sh), off the network's proxies and the host's menus.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
# The program's output goes through files: the helper processes that Wine may start for it
# inherit its output and can outlive it, and would hold a caller's pipe open, so that a caller
# reading to the end (ctest, its test discovery) would wait for them.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" >"$out" 2>"$err" </dev/null || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
