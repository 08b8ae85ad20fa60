#!/usr/bin/env bash
# Installs what the player needs, builds the release version and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release
cmake --build --preset release -j"$(nproc)"
exec build/release/app/DErezoZave
