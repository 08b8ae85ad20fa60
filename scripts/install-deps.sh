#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test the player. When every one is
# already there it asks apt nothing, so a second run costs next to nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang-format
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev libqt6svg6
  libcurl4-openssl-dev
  libavformat-dev libavcodec-dev libswresample-dev libavutil-dev
  libsdl2-dev libmpg123-dev
  libpulse-dev
  ffmpeg icecast2 pulseaudio pulseaudio-utils sox
  pipewire pipewire-pulse wireplumber
  xvfb xauth openbox xdotool imagemagick x11-utils librsvg2-bin qt6ct weston qt6-wayland
  fonts-wine fonts-dejavu-core fonts-droid-fallback fonts-noto-color-emoji
  xdg-utils
  dbus-daemon dbus-bin playerctl at-spi2-core python3-pyatspi
  desktop-file-utils appstream dpkg-dev
)
# Callers may name more: scripts/windows-deps.sh adds the Windows cross-build's.
packages+=("$@")

installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
  awk '$1 == "ii" { print $2 }' || true)
missing=()
for package in "${packages[@]}"; do
  if ! grep -qxF "$package" <<<"$installed"; then missing+=("$package"); fi
done
if [ ${#missing[@]} -eq 0 ]; then exit 0; fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update
"${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
