#!/usr/bin/env bash
# The benchmark in one command: installs the players it compares with, builds the engine driver
# and the player in release mode for a station on 127.0.0.1, runs every measurement and prints
# the table; the Windows player too, cross-built with MinGW-w64 for the same station and run under
# Wine; then the continuity round. Extra arguments go to bench/run.py (e.g. --runs 7);
# `--only continuity`, `--only speaker` or `--only titles` builds and runs that round alone.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"
build_windows="$root/build/bench-win"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

only=
arguments=("$@")
for ((i = 0; i + 1 < ${#arguments[@]}; i++)); do
    if [ "${arguments[i]}" = --only ]; then only=${arguments[i + 1]}; fi
done

# The project's own packages (Icecast, ffmpeg, PulseAudio, Xvfb, openbox, xdotool, D-Bus,
# compilers); apt is asked nothing when they are all there.
"$root/scripts/install-deps.sh"

# The peers, from Debian, and nftables for the continuity round's stall.
peers=(mpv gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
       gstreamer1.0-pulseaudio goodvibes nftables)
missing=()
for package in "${peers[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update
    "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DDIZOD_STREAM_HOST=127.0.0.1
cmake --build "$build" -j2 --target bench-engine DErezoZave DErezoZave-host2 \
    loopback-services-cli time-signal-cli station-sim-cli

if [ -n "$only" ]; then
    exec python3 "$root/bench/run.py" --services "$build/tools/loopback-services" \
        --player "$build/app/DErezoZave" --station-ports "$build/station-ports" \
        --time-signal "$build/tools/time-signal" --station-sim "$build/tools/station-sim" \
        --fixture "$root/tools/fixtures/time-signal-128k.mp3" "$@"
fi

# MinGW-w64, Wine and the engine's libraries for Windows, built once (scripts/windows-deps.sh).
"$root/scripts/windows-deps.sh"
cmake -S "$root" -B "$build_windows" -G Ninja --toolchain "$root/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDIZOD_STREAM_HOST=127.0.0.1
cmake --build "$build_windows" -j2 --target DErezoZave

exec python3 "$root/bench/run.py" --engine "$build/bench/bench-engine" \
    --services "$build/tools/loopback-services" --player "$build/app/DErezoZave" \
    --station-ports "$build/station-ports" \
    --player-far "$build/bench/DErezoZave-host2" \
    --windows-player "$build_windows/app-win32/DErezoZave.exe" \
    --time-signal "$build/tools/time-signal" "$@"
