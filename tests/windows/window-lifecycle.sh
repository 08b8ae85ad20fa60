#!/usr/bin/env bash
# The Windows player's window through the desktop's events under Wine, one check a run (the first
# argument):
#   focus: the focused button keeps the focus when the listener switches to another program and
#     back, and when the failure box closes: Return then presses it;
#   ending: a close (WM_CLOSE), the session's end as a program sends it and the session's end as
#     Wine's own wineboot brings it each end the program within a second with status 0, while it
#     plays and while the failure box is up.
# Usage: window-lifecycle.sh CHECK PLAYER.exe PROBE.exe STATION-SIM FIXTURES
set -euo pipefail
check=$1 player=$2 probe=$3 station_sim=$4 fixtures=$5
here=$(cd "$(dirname "$0")" && pwd)

source "$here/desktop-session.sh"

close_player() {
  wine "$probe" close
  wait "$player_pid" || true
}
# Return, from a station that is gone: the failure box.
failure_box() {
  xdotool key Return
  for _ in $(seq 100); do wine "$probe" box >"$work/box.txt" 2>/dev/null && return; sleep 0.1; done
  fail "no failure box"
}
player_window() { xdotool search --onlyvisible --name "^$caption\$" | head -n 1; }
failures=()
# expect_after_return HZ WHEN: Return plays HZ (440 for 96 kbps, 660 for 128 kbps).
expect_after_return() {
  local got=
  xdotool key Return
  for _ in $(seq 50); do texts | grep -q 'Static|Tone - First' && break; sleep 0.1; done
  if texts | grep -q 'Static|Tone - First'; then
    sleep 1.5
    got=$(pitch 2)
  fi
  near "${got:-0}" "$1" || failures+=("Return $2: heard ${got:+$got Hz}${got:-nothing}, not $1 Hz")
}

case $check in
focus)
  # The failure box closes and the window is active again, with the focus where it was.
  start_player
  failure_box
  xdotool key Return
  for _ in $(seq 50); do wine "$probe" box >/dev/null 2>&1 || break; sleep 0.1; done
  window=$(player_window)
  for _ in $(seq 50); do [ "$(xdotool getactivewindow)" = "$window" ] && break; sleep 0.1; done
  start_station
  expect_after_return 440 "after the failure box"
  close_player

  # Another program comes to the front and the window is brought back. The keys pressed before:
  # none leaves the focus on Button1 (96 kbps, 440 Hz), Tab moves it to Button2 (128 kbps, 660 Hz).
  xmessage -name another -title another "another program" >"$work/xmessage.log" 2>&1 &
  pids+=($!)
  while read -r keys hz; do
    start_player
    [ "$keys" = - ] || xdotool key "$keys"
    xdotool search --sync --onlyvisible --name '^another$' windowactivate --sync
    xdotool windowactivate --sync "$(player_window)"
    expect_after_return "$hz" "after switching away and back (keys before: $keys)"
    close_player
  done <<'EOF'
- 440
Tab 660
EOF
  ;;

ending)
  # ending_case STATE ENDER: the player brought to STATE (box or playing), ENDER sent.
  ending_case() {
    local state=$1 ender=$2 started status=0
    start_player
    if [ "$state" = box ]; then
      failure_box
    else
      xdotool key Return
      wait_for_text 'Static|Tone - First'
    fi
    started=$(date +%s%N)
    case $ender in
    close) wine "$probe" close ;;
    end-session)
      wine "$probe" end-session ||
        failures+=("$state, $ender: the session's end refused or not answered (status $?)")
      ;;
    wineboot) timeout 20 wineboot --end-session >/dev/null 2>&1 || true ;;
    esac
    for _ in $(seq 20); do kill -0 "$player_pid" 2>/dev/null || break; sleep 0.05; done
    if kill -0 "$player_pid" 2>/dev/null; then
      failures+=("$state, $ender: still running a second after")
      kill "$player_pid"
      wait "$player_pid" 2>/dev/null || true
      # Nothing of it left for the next case.
      restart_wine
      return
    fi
    wait "$player_pid" || status=$?
    echo "$state, $ender: ended in $((($(date +%s%N) - started) / 1000000)) ms with status $status"
    [ "$status" = 0 ] || failures+=("$state, $ender: ended with status $status")
  }
  for ender in close end-session wineboot; do ending_case box "$ender"; done
  start_station
  for ender in close end-session wineboot; do ending_case playing "$ender"; done
  ;;

*)
  fail "no check \"$check\""
  ;;
esac
[ "${#failures[@]}" = 0 ] || fail "$(printf '%s; ' "${failures[@]}")"
echo "window lifecycle, $check: ok"
