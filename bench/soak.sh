#!/usr/bin/env bash
# The hour's soak of the whole player in one command: builds the player in release mode for a
# station on 127.0.0.2 and plays it from a loopback Icecast there, with a title change every 2 s
# and a dropped connection every 5 minutes, reporting its memory, descriptors, threads, CPU,
# wake-ups and the audible share (beside a reference tone on a second sink) minute by minute, an
# hour at each quality on PulseAudio and on PipeWire, one after the other. With --windows first,
# the Windows player instead: cross-built with MinGW-w64 for a station on 127.0.0.4 and played
# under Wine, its handles counted as Windows counts them. Extra arguments go to bench/soak.py
# (e.g. --minutes 10, --servers pipewire, --bitrates 96).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"
windows=0
if [ "${1:-}" = --windows ]; then
    windows=1
    shift
fi

# The project's own packages (Icecast, ffmpeg, PulseAudio, PipeWire, Xvfb, openbox, xdotool,
# D-Bus, compilers); apt is asked nothing when they are all there.
"$root/scripts/install-deps.sh"

# Others may change the engine meanwhile: which tree the figures are of.
built() {
    local tree
    if tree=$(git -C "$root" rev-parse --short HEAD 2>/dev/null); then
        git -C "$root" diff --quiet HEAD || tree="$tree with uncommitted changes"
    else
        tree="a tree outside git"
    fi
    echo "soak: $1 built from $tree at $(date -u '+%Y-%m-%d %H:%M UTC')" >&2
}

# The build's own lines on standard error: standard output is the soak's report.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DDIZOD_STREAM_HOST=127.0.0.1 >&2
cmake --build "$build" -j2 --target DErezoZave-host2 loopback-services-cli >&2
built "the player"

if [ "$windows" = 0 ]; then
    exec python3 "$root/bench/soak.py" --player "$build/bench/DErezoZave-host2" \
        --services "$build/tools/loopback-services" --station-ports "$build/station-ports" "$@"
fi

# MinGW-w64, Wine and the engine's libraries for Windows, built once (scripts/windows-deps.sh).
build_windows="$root/build/soak-win"
"$root/scripts/windows-deps.sh"
cmake -S "$root" -B "$build_windows" -G Ninja --toolchain "$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDIZOD_STREAM_HOST=127.0.0.4 >&2
cmake --build "$build_windows" -j2 --target DErezoZave wine-handles >&2
built "the Windows player"
handles="$build_windows/wine-handles.exe"

exec python3 "$root/bench/soak.py" --windows-player "$build_windows/app-win32/DErezoZave.exe" \
    --wine-handles "$handles" --services "$build/tools/loopback-services" \
    --station-ports "$build_windows/station-ports" "$@"
