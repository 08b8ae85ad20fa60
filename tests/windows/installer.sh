#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix of its own: a silent install puts the program, its
# Start-menu entry and its entry in the installed programs in place; the installed program plays
# the station (440 Hz on Return); the silent uninstall leaves nothing of it behind, on disk or in
# the registry.
# Usage: installer.sh SETUP.exe PROBE.exe STATION-SIM FIXTURES FRESH-PREFIX
set -euo pipefail
setup=$1 probe=$2 station_sim=$3 fixtures=$4
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$5" "$5.lock"
export WINEPREFIX=$5

source "$here/desktop-session.sh"

# The program's file and the product's name, from the build's identity file.
program=$(sed -n 's/^program=//p' "$DIZOD_IDENTITY")
product=$(sed -n 's/^product_name=//p' "$DIZOD_IDENTITY")
drive=$WINEPREFIX/drive_c
folder=$drive/Program\ Files/$program
shortcut=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/$product.lnk
key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$program"
# What the prefix holds, less Wine's and the installer's temporary files.
files() { find "$drive" -path '*/Temp' -prune -o -path '*/windows/temp' -prune -o -print | sort; }

files >"$work/before.txt"
wine "$setup" /S || fail "the installer ended with status $?"
[ -f "$folder/$program.exe" ] && [ -f "$folder/Uninstall.exe" ] || fail "nothing installed"
[ -f "$shortcut" ] || fail "no Start-menu entry"
wine reg query "$key" /v DisplayName | tr -d '\r' | grep -qF "$product" ||
  fail "no entry in the installed programs"
wine reg query "$key" /v QuietUninstallString >/dev/null || fail "no silent uninstall"

player=$folder/$program.exe
start_station
start_player
xdotool key Return
wait_for_text 'Static|Tone - First'
sleep 1
got=$(pitch 2)
near "$got" 440 || fail "the installed program: heard ${got:-nothing} Hz, not 440"
wine "$probe" close
wait "$player_pid" || fail "the installed program ended with status $?"

# The uninstaller starts a copy of itself from %TEMP% and returns at once.
wine "$folder/Uninstall.exe" /S || fail "the uninstaller ended with status $?"
for _ in $(seq 300); do
  if [ ! -e "$folder" ] && ! wine reg query "$key" >/dev/null 2>&1; then break; fi
  sleep 0.1
done
[ -e "$folder" ] && fail "the program's folder is still there"
wine reg query "$key" >/dev/null 2>&1 && fail "the installed programs still list it"
[ -e "$shortcut" ] && fail "the Start-menu entry is still there"
files >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >&2 || fail "the uninstall left files behind"
echo "installer: ok"
rm -rf "$WINEPREFIX"
