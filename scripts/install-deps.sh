#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the player.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libcurl4-openssl-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsdl2-dev libmpg123-dev
  ffmpeg icecast2 pulseaudio pulseaudio-utils sox
  xvfb xauth openbox xdotool imagemagick x11-utils librsvg2-bin
  fonts-wine fonts-dejavu-core
  xdg-utils
  iproute2
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${packages[@]}"
