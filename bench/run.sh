#!/usr/bin/env bash
# The benchmark in one command: installs the players it compares with, builds the engine driver
# and the player in release mode for a station on 127.0.0.1, runs every measurement and prints
# the table. Extra arguments go to bench/run.py (e.g. --runs 7).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build/bench"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

# The project's own packages (Icecast, ffmpeg, PulseAudio, Xvfb, openbox, xdotool, D-Bus,
# compilers); apt is asked nothing when they are all there.
"$root/scripts/install-deps.sh"

# The peers, from Debian.
peers=(mpv gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
       gstreamer1.0-pulseaudio goodvibes)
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
    loopback-services-cli

exec python3 "$root/bench/run.py" --engine "$build/bench/bench-engine" \
    --services "$build/tools/loopback-services" --player "$build/app/DErezoZave" \
    --station-ports "$build/station-ports" \
    --player-far "$build/bench/DErezoZave-host2" "$@"
