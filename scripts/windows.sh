#!/usr/bin/env bash
# Builds the Windows player, cross-built here with MinGW-w64, and its installer:
# build/windows/DErezoZave-setup.exe (the program alone is build/windows/app-win32/DErezoZave.exe).
# Installs what it needs first, as the other scripts do; `scripts/test.sh windows` runs its tests
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/windows-deps.sh
# Configured once: a later build runs CMake again by itself when a CMakeLists.txt has changed.
if [ ! -f build/windows/CMakeCache.txt ]; then
    cmake --preset windows
fi
cmake --build --preset windows -j"$(nproc)" --target DErezoZave-setup
echo "build/windows/DErezoZave-setup.exe"
