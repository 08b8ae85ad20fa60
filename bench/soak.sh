#!/usr/bin/env bash
# An hour's soak of the whole player in one command: builds the player in release mode for a
# station on 127.0.0.2 and plays it from a loopback Icecast there, with a title change every 2 s
# and a dropped connection every 5 minutes, reporting its memory, descriptors, threads, CPU and
# wake-ups minute by minute. Extra arguments go to bench/soak.py (e.g. --minutes 3).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"

# The project's own packages (Icecast, ffmpeg, PulseAudio, Xvfb, openbox, xdotool, D-Bus,
# compilers); apt is asked nothing when they are all there.
"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DDIZOD_STREAM_HOST=127.0.0.1
cmake --build "$build" -j2 --target DErezoZave-host2 loopback-services-cli

exec python3 "$root/bench/soak.py" --player "$build/bench/DErezoZave-host2" \
    --services "$build/tools/loopback-services" --station-ports "$build/station-ports" "$@"
