#!/bin/sh
# Installs a build into a scratch prefix and checks what a desktop reads from it: the program and
# the engine's FFmpeg module, the menu entry, the icons and the AppStream file, with the validators
# that software centres and distributions use.
# Usage: check-install.sh BUILD_DIR MODULE_FILE_NAME
set -eu
build=$1
module=$2
for tool in desktop-file-validate appstreamcli; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed"
        exit 77
    fi
done
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/DErezoZave"
# Where the program looks for it: beside itself, in the library folder's DErezoZave/.
ls "$prefix"/bin/../lib*/DErezoZave/"$module" "$prefix"/bin/../lib/*/DErezoZave/"$module" \
    2>/dev/null | grep -q .
for size in 16x16 32x32 48x48 256x256; do
    test -f "$prefix/share/icons/hicolor/$size/apps/DErezoZave.png"
done
test -f "$prefix/share/icons/hicolor/scalable/apps/DErezoZave.svg"
desktop-file-validate "$prefix/share/applications/DErezoZave.desktop"
appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml
echo "install ok"
