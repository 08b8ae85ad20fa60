#!/usr/bin/env bash
# Installs what the player needs, builds the release version of the player and the engine's
# modules (nothing else: the tests are scripts/test.sh's) and starts it. When nothing has changed,
# the player starts at once.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# Configured once: a later build runs CMake again by itself when a CMakeLists.txt has changed.
if [ ! -f build/release/CMakeCache.txt ]; then
    cmake --preset release
fi
cmake --build --preset release -j"$(nproc)" --target DErezoZave audio-lib-ffmpeg audio-lib-sdl
exec build/release/app/DErezoZave
