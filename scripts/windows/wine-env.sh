# Sourced by the scripts that run Windows programs: Wine in the build's own prefix
# (build/wine-prefix unless WINEPREFIX names another), made once, off the network's proxies and
# the host's menus and browsers, with a Wine server that outlives single programs, so that each
# start costs a tenth of a second instead of two.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix}
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No debugger: a program that crashes ends, as a test needs it to.
export WINEDLLOVERRIDES="mscoree=d;mshtml=d;winemenubuilder.exe=d;winedbg.exe=d"
export XDG_CONFIG_HOME=$WINEPREFIX/.xdg/config XDG_DATA_HOME=$WINEPREFIX/.xdg/data
export XDG_CACHE_HOME=$WINEPREFIX/.xdg/cache
unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY

if [ ! -f "$WINEPREFIX/.ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ready" ]; then
      mkdir -p "$WINEPREFIX" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
      DISPLAY= wineboot --init >/dev/null 2>&1
      wineserver -w
      # Debian's Wine does not find fonts-wine's faces by itself: Tahoma and MS Sans Serif.
      cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
      touch "$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
# A server and its helper processes started here, with their output going nowhere: started by a
# program, they would hold its caller's pipe open for as long as they live.
if wineserver -p60 >/dev/null 2>&1 </dev/null; then
  wine cmd /c exit >/dev/null 2>&1 </dev/null || true
fi
