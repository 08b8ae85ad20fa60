#!/usr/bin/env bash
# The Windows player's window as the desktop's shell and its screen readers know it, under Wine,
# one check a run (the first argument):
#   identity: the program's icon has its own picture at each size Windows shows it at, and the
#     program names itself with the product's AppUserModelID before it makes its first window;
#   live: the status and title lines announce each new text to screen readers, once;
#   in-process: the window's tests that need the window in their own process (WindowInProcessTest),
#     on this desktop.
# Usage: window-shell.sh CHECK PLAYER.exe PROBE.exe STATION-SIM FIXTURES [IN-PROCESS-TEST.exe]
set -euo pipefail
check=$1 player=$2 probe=$3 station_sim=$4 fixtures=$5 in_process=${6:-}
here=$(cd "$(dirname "$0")" && pwd)

source "$here/desktop-session.sh"

close_player() {
  wine "$probe" close
  wait "$player_pid" || true
}

case $check in
identity)
  sizes=$(wine "$probe" icon-sizes "$(winepath -w "$player")" | tr -d '\r' |
    awk -F'|' '$3 == 32 { print $2 }' | sort -n | tr '\n' ' ')
  [ "$sizes" = "16 20 24 30 32 36 40 48 64 72 96 256 " ] ||
    fail "the icon's 32-bit pictures are at ${sizes:-no size}, not at 16 to 256"

  # Wine 8 reads no AppUserModelID back; it answers the call with a message of its own that
  # names it, in the order of the process's other calls, as does its trace of each window made.
  app_id=$(sed -n 's/^app_id=//p' "${DIZOD_IDENTITY:?}")
  WINEDEBUG=-all,+pid,fixme+shcore,trace+win wine "$player" >"$work/trace.log" 2>&1 &
  player_pid=$!
  pids+=("$player_pid")
  for _ in $(seq 100); do texts | grep -q '^TForm1|' && break; sleep 0.1; done
  close_player
  named=$(grep -n -m1 -F "SetCurrentProcessExplicitAppUserModelID L\"$app_id\"" \
    "$work/trace.log") || fail "the program never named itself $app_id"
  # LINE:PID:THREAD:...; Wine's own windows of the process come before the program's code runs.
  line=${named%%:*} pid=$(cut -d: -f2 <<<"$named")
  first=$(grep -n "^$pid:[0-9a-f]*:trace:win:WIN_CreateWindowEx" "$work/trace.log" |
    grep -v -e '#8001' -e 'L"Message"' | head -n 1 | cut -d: -f1)
  [ -n "$first" ] && [ "$line" -lt "$first" ] ||
    fail "the program named itself on line $line of its trace, after its first window on ${first:-none}"
  ;;

live)
  start_station
  start_player
  wine "$probe" live-regions 8 >"$work/live.txt" 2>&1 &
  watcher=$!
  for _ in $(seq 50); do grep -q '^watching' "$work/live.txt" && break; sleep 0.1; done
  xdotool key Return
  wait_for_text 'Static|Tone - First'
  wait "$watcher" || fail "no live-region watcher: $(cat "$work/live.txt")"
  tr -d '\r' <"$work/live.txt" | grep '^live|' >"$work/announced.txt" || true
  cat "$work/announced.txt"
  # Controls' ids are 100 and their rows in the layout's table: Label4's is 2, Label10's 7.
  for announcement in 'live|102|sangana konek ...' 'live|102|Dizod Evod Erizud' \
    'live|107|Tone - First'; do
    grep -qxF "$announcement" "$work/announced.txt" || fail "no announcement \"$announcement\""
  done
  repeated=$(uniq -d "$work/announced.txt")
  [ -z "$repeated" ] || fail "announced twice in a row: $repeated"
  close_player
  ;;

in-process)
  wine "$in_process" >"$work/in-process.log" 2>&1 || {
    tr -d '\r' <"$work/in-process.log"
    fail "the window's tests in its own process failed"
  }
  tr -d '\r' <"$work/in-process.log" | grep -E '^\[ +(OK|PASSED|FAILED) +\]'
  ;;

*)
  fail "no check \"$check\""
  ;;
esac
echo "window shell, $check: ok"
