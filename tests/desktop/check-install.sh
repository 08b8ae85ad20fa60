#!/bin/sh
# Installs a build into a scratch prefix and checks what a desktop reads from it: the program and
# the engine's modules, the menu entry, the icons and the AppStream file, with the validators
# that software centres and distributions use. Then checks that nothing installed names the build
# tree, that the program finds its modules relative to itself only, and that the package has no
# maintainer scripts, so that its removal leaves nothing behind.
# Usage: check-install.sh BUILD_DIR MODULE_FILE_NAME...
set -eu
build=$(cd "$1" && pwd)
shift
for tool in desktop-file-validate appstreamcli readelf dpkg-deb cpack; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool is not installed"
        exit 77
    fi
done
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
program=$prefix/bin/DErezoZave
test -x "$program"
for size in 16x16 32x32 48x48 256x256; do
    test -f "$prefix/share/icons/hicolor/$size/apps/DErezoZave.png"
done
test -f "$prefix/share/icons/hicolor/scalable/apps/DErezoZave.svg"
desktop-file-validate "$prefix/share/applications/DErezoZave.desktop"
appstreamcli validate --no-net "$prefix"/share/metainfo/*.metainfo.xml

# The loader looks for the modules in the program's run path: only beside the program.
runpath=$(readelf -d "$program" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
case $runpath in
'$ORIGIN/'*) ;;
*)
    echo "the installed program's run path is '$runpath', not one relative to itself"
    exit 1
    ;;
esac
case $runpath in *:*)
    echo "the installed program's run path '$runpath' names more than its own folder"
    exit 1
    ;;
esac
for module in "$@"; do
    test -f "$prefix/bin/${runpath#\$ORIGIN/}/$module"
done
if grep -rlF "$build" "$prefix"; then
    echo "installed files name the build tree $build"
    exit 1
fi

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
dpkg-deb -e "$scratch"/package/*.deb "$scratch/control"
for script in preinst postinst prerm postrm conffiles triggers; do
    if [ -e "$scratch/control/$script" ]; then
        echo "the package has a $script, which dpkg would keep after removal"
        exit 1
    fi
done
echo "install ok"
