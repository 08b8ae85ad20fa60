#!/usr/bin/env bash
# The installer under Wine, in a fresh prefix of its own: it refuses a Windows older than 10 1607;
# it, the program and the uninstaller it writes carry a good signature; a silent install into a
# folder of the listener's choosing is kept by the next one and moved by one that names another;
# the program, its Start-menu entry (with the program's AppUserModelID) and its entry in the
# installed programs are in place and the installed program plays the station (440 Hz on Return);
# over a running copy an install and an uninstall close it first, and fail with a non-zero status
# when it will not close; the silent uninstall leaves nothing of it behind, on disk or in the
# registry.
# Usage: installer.sh SETUP.exe PROBE.exe STATION-SIM FIXTURES FRESH-PREFIX SIGNING-CERT
set -euo pipefail
setup=$1 probe=$2 station_sim=$3 fixtures=$4 certificate=$6
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$5" "$5.lock"
export WINEPREFIX=$5

source "$here/desktop-session.sh"

# The product's identity, from the build's identity file.
identity() { sed -n "s/^$1=//p" "$DIZOD_IDENTITY"; }
program=$(identity program)
product=$(identity product_name)
drive=$WINEPREFIX/drive_c
default_folder=$drive/Program\ Files/$program
shortcut=$drive/ProgramData/Microsoft/Windows/Start\ Menu/Programs/$product.lnk
key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$program"
# What the prefix holds, less Wine's and the installer's temporary files.
files() { find "$drive" -path '*/Temp' -prune -o -path '*/windows/temp' -prune -o -print | sort; }
# entry NAME: the value NAME of the program's entry in the installed programs, empty if none.
entry() {
  wine reg query "$key" /v "$1" 2>/dev/null </dev/null | tr -d '\r' |
    sed -n "s/^ *$1 *REG_[A-Z_]* *//p" || true
}
listed() { wine reg query "$key" >/dev/null 2>&1 </dev/null; }
# signed FILE: FILE carries a signature, whole, by the test's certificate.
signed() {
  osslsigncode verify -CAfile "$certificate" -in "$1" >"$work/verify.log" 2>&1 || {
    cat "$work/verify.log" >&2
    fail "$1: no signature by the test's certificate, or a broken one"
  }
}
# A process that has ended is a zombie until it is waited for.
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) && [[ $state != Z* ]]
}
# closed HOW: the player has ended, within 10 s, with status 0.
closed() {
  for _ in $(seq 100); do running "$player_pid" || break; sleep 0.1; done
  running "$player_pid" && fail "the player is still running $1"
  wait "$player_pid" || fail "the player ended with status $? $1"
}
# wine_status COMMAND...: runs a Windows program and prints its exit status.
wine_status() {
  local status=0
  wine "$@" </dev/null || status=$?
  echo "$status"
}

files >"$work/before.txt"
signed "$setup"
grep -qaF '>true</dpiAware>' "$setup" || fail "the installer is not dpi aware"

# Debian's Wine says it is Windows 7; the installer needs 10 1607 or later.
wine reg add 'HKCU\Software\Wine' /v Version /d win81 /f >/dev/null 2>&1
[ "$(wine_status "$setup" /S)" != 0 ] || fail "the installer ended with status 0 on Windows 8.1"
[ -e "$default_folder" ] || listed && fail "the installer installed on Windows 8.1"
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1

# A folder of the listener's own, kept by the next install and left by one that names another.
custom=$drive/Radio/Zoriv
wine "$setup" /S '/D=C:\Radio\Zoriv' || fail "the installer ended with status $?"
[ -f "$custom/$program.exe" ] || fail "nothing installed in the folder given"
wine "$setup" /S || fail "the second installer ended with status $?"
[ -f "$custom/$program.exe" ] && [ ! -e "$default_folder" ] ||
  fail "the second install did not keep the folder of the first"
[ "$(entry InstallLocation)" = 'C:\Radio\Zoriv' ] || fail "the entry lost the folder given"

# An uninstall over a copy that will not close (stopped) fails and leaves it. The uninstaller runs
# in place and tells its status with _?= (Wine's needs a path without spaces for it).
player=$custom/$program.exe
start_player
kill -STOP "$player_pid"
started=$SECONDS
status=$(wine_status "$custom/Uninstall.exe" /S '_?=C:\Radio\Zoriv')
kill -CONT "$player_pid"
[ "$status" != 0 ] || fail "the uninstaller ended with status 0 over a copy that did not close"
[ $((SECONDS - started)) -le 30 ] || fail "the uninstaller waited $((SECONDS - started)) s"
[ -f "$custom/$program.exe" ] && listed || fail "the failed uninstall removed the program"
closed "once it could take the uninstaller's close"

# /D= takes the rest of the command line, unquoted: Wine would quote a word with a space. With the
# trace of the shortcut's properties, for Wine's that keeps none (below).
WINEDEBUG=fixme+shell wine "$setup" /S '/D=C:\Program' "Files\\$program" 2>"$work/setup.log" ||
  fail "the installer ended with status $?"
[ ! -e "$custom" ] || fail "the install into another folder left the old one"
rmdir "$drive/Radio"

folder=$default_folder
windows_folder="C:\\Program Files\\$program"
[ -f "$folder/$program.exe" ] && [ -f "$folder/Uninstall.exe" ] || fail "nothing installed"
[ -f "$shortcut" ] || fail "no Start-menu entry"
while IFS='|' read -r name want; do
  got=$(entry "$name")
  [ "$got" = "$want" ] || fail "the entry's $name is \"$got\", not \"$want\""
done <<ENTRY
DisplayName|$product
DisplayVersion|$(identity version)
Publisher|$(identity station_name)
URLInfoAbout|$(identity web_page)
DisplayIcon|$windows_folder\\$program.exe,0
InstallLocation|$windows_folder
UninstallString|"$windows_folder\\Uninstall.exe"
QuietUninstallString|"$windows_folder\\Uninstall.exe" /S
ENTRY
kib=$(($(cat "$folder"/* | wc -c) / 1024))
size=$(($(entry EstimatedSize)))
[ $((size - kib)) -ge -1 ] && [ $((size - kib)) -le 1 ] ||
  fail "the entry's EstimatedSize is $size KiB, not $kib"
signed "$folder/$program.exe"
signed "$folder/Uninstall.exe"

# The Start-menu entry's AppUserModelID: in the shortcut where Wine keeps shortcuts' properties,
# else (Wine 8 takes them and drops them) at least set and committed on the shortcut's own store.
app_id=$(printf '%s' "$(identity app_id)" | iconv -t UTF-16LE | od -An -tx1 -v | tr -d ' \n')
if ! od -An -tx1 -v "$shortcut" | tr -d ' \n' | grep -q "$app_id"; then
  grep -q 'propertystore_SetValue' "$work/setup.log" &&
    grep -q 'propertystore_Commit' "$work/setup.log" ||
    fail "the Start-menu entry has no AppUserModelID"
fi

# An upgrade over a running copy (told apart from the new one by a byte added) closes it first.
player=$folder/$program.exe
cp "$player" "$work/installed.exe"
printf x >>"$player"
start_station
start_player
xdotool key Return
wait_for_text 'Static|Tone - First'
sleep 1
got=$(pitch 2)
near "$got" 440 || fail "the installed program: heard ${got:-nothing} Hz, not 440"
wine "$setup" /S || fail "the installer over a running copy ended with status $?"
closed "after the installer over it"
cmp -s "$work/installed.exe" "$player" || fail "the installer over a running copy left it in place"

# An upgrade over a copy that will not close fails, within its bound.
start_player
kill -STOP "$player_pid"
started=$SECONDS
status=$(wine_status "$setup" /S)
kill -CONT "$player_pid"
[ "$status" != 0 ] || fail "the installer ended with status 0 over a copy that did not close"
[ $((SECONDS - started)) -le 30 ] || fail "the installer waited $((SECONDS - started)) s"
closed "once it could take the installer's close"

# The uninstaller over a running copy: it starts a copy of itself from %TEMP% and returns at once.
start_player
wine "$folder/Uninstall.exe" /S || fail "the uninstaller ended with status $?"
for _ in $(seq 300); do
  if [ ! -e "$folder" ] && ! listed; then break; fi
  sleep 0.1
done
closed "after the uninstaller"
[ -e "$folder" ] && fail "the program's folder is still there"
listed && fail "the installed programs still list it"
[ -e "$shortcut" ] && fail "the Start-menu entry is still there"
files >"$work/after.txt"
diff "$work/before.txt" "$work/after.txt" >&2 || fail "the uninstall left files behind"
echo "installer: ok"
rm -rf "$WINEPREFIX"
